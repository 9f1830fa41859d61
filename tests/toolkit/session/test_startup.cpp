// Whole start-ups through run_door and INITIALIZE, ending in EXITG or in the
// failure handler.
#include <gtest/gtest.h>

#include <string>

#include "core/state.h"
#include "kestrel/kestrel.h"
#include "session/pcboard_layout.h"
#include "session_fixture.h"
#include "supervision/supervision_state.h"

using kestrel::SB;
using kestrel::detail::caller_record;
using kestrel::detail::supervision_state;
namespace sysf = kestrel::layout::sys;

namespace {

// The flags start at -1, a value none of the tests expects from a finished INITIALIZE(), so -1
// afterwards means that the door never got past it.
struct Seen {
    std::string fullname, firstname, node, lastscan;
    double allowed = 0;
    int local = -1, modemout = -1, nodelock = -1;
};
// Global because run_door() takes the door as a plain function, which has no fixture to store its
// findings in.
Seen seen;

void door_that_leaves_at_once() {
    // Both names are needed before INITIALIZE(): PROGB ends up in ENDMON, and PROGNAME begins the
    // line in KESTREL.ERR.
    SB.PROGB = "TESTDOOR";
    SB.PROGNAME = "Test Door";
    SB.NODELOCK = 1;
    kestrel::INITIALIZE();
    // Copied before EXITG(), which writes the drop file back and does not return here.
    seen = {SB.FULLNAME, SB.FIRSTNAME, SB.NODE,    SB.LASTSCAN, supervision_state.ALLOWED,
            SB.LOCAL,    SB.MODEMOUT,  SB.NODELOCK};
    supervision_state.CREDIT = 150;  // a finished chat
    caller_record.PAGEBELLFIELD = "-1";
    kestrel::EXITG();
}

class Startup : public sessiontest::StepTest {
protected:
    Startup() : env("KESTREL", "pcboard") {
        // In order: the drop file's path, the board's name, and the sysop's first and last names.
        dir.write("DOOR.CFG", dir.path() + "/PCBOARD.SYS\r\nTest BBS\r\nGrace\r\nHopper\r\n");
        seen = Seen{};
    }
    int run_door() {
        char prog[] = "testdoor";
        char cfg[] = "DOOR.CFG";
        char* argv[] = {prog, cfg, nullptr};
        return kestrel::run_door(2, argv, door_that_leaves_at_once);
    }
    sessiontest::EnvVar env;
};

TEST_F(Startup, LocalCallerFromTheMonitorAndBack) {
    dropfiles::Caller c;
    c.local = true;
    c.full_name = "ADA LOVELACE";
    c.node = 4;
    c.minutes_left = 30;
    c.last_scan = "940301";
    drop(c);
    // The monitor's 900 seconds win over the drop file's 30 minutes, which would be 1800.
    dir.write("ENDMON", "HUBMON.\r\n03-14-1994\r\n 900 \r\nPASS\r\nAda\r\nL\r\n 0 \r\n");
    std::string before = dir.read("PCBOARD.SYS");

    EXPECT_EQ(run_door(), kestrel::exit_status::Normal);
    EXPECT_EQ(seen.fullname, "Ada Lovelace");
    EXPECT_EQ(seen.firstname, "ADA");
    EXPECT_EQ(seen.node, "4");
    EXPECT_EQ(seen.lastscan, "940301");
    EXPECT_DOUBLE_EQ(seen.allowed, 900);
    EXPECT_EQ(seen.local, 1);
    EXPECT_EQ(seen.modemout, 0);

    std::string after = dir.read("PCBOARD.SYS");
    ASSERT_EQ(after.size(), 128u);
    EXPECT_EQ(after.substr(4, 2), "-1");
    // The 150 seconds of chat set by the door make two whole minutes.
    EXPECT_EQ(kestrel::layout::int16(after, kestrel::layout::at(sysf::Credit)), 2);
    EXPECT_EQ(after.substr(84), before.substr(84));
    // The first line changes from the monitor's name to the door's. The 34 characters compared are
    // 11 + 12 + 7 for three lines with their line ends, and 4 for PASS.
    EXPECT_EQ(dir.read("ENDMON").substr(0, 34), "TESTDOOR.\r\n03-14-1994\r\n 900 \r\nPASS");
    EXPECT_FALSE(dir.exists("KESTREL.ERR"));
}

TEST_F(Startup, ShortUsersFileIsLoggedAndLeavesTheDropFilesAlone) {
    dropfiles::Caller c;
    c.local = true;
    c.record = 3;
    drop(c);
    // 1000 bytes are too few to hold user record 3, so the read fails inside INITIALIZE(). That
    // ends in the failure handler with status Failure, not in a start-up refusal.
    dir.write("USERS", dir.read("USERS").substr(0, 1000));
    dir.write("ENDMON", "HUBMON.\r\n03-14-1994\r\n 900 \r\nPASS\r\nAda\r\nL\r\n 0 \r\n");
    std::string before = dir.read("PCBOARD.SYS");

    EXPECT_EQ(run_door(), kestrel::exit_status::Failure);
    EXPECT_EQ(seen.local, -1);  // the door never got control
    EXPECT_EQ(dir.read("KESTREL.ERR"), "Test Door KESTRL33 Sub Error  62 At Line  1400 ON 03-14-1994 AT 12:00\r\n");
    EXPECT_EQ(dir.read("PCBOARD.SYS"), before);
    EXPECT_TRUE(dir.exists("ENDMON"));  // not reached, so still the monitor's
}

}  // namespace
