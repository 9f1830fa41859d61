/*
 * Checks how the ENDMON hand-over file is read at start-up and written at exit. A test puts lines
 * in the fixture's directory, sets the shared session, supervision and SB globals, calls
 * detail::read_endmon or detail::write_endmon, then compares globals, screen text or file bytes.
 * The two steps are linked through those globals: the name read into MONITORNAME decides whether
 * anything is written later. Looped cases clear what a round left behind before the next one
 * starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session_fixture.h"
#include "supervision/supervision_state.h"

using kestrel::SB;
using kestrel::detail::Site;
using kestrel::detail::caller_record;
using kestrel::detail::session_state;
using kestrel::detail::supervision_state;
namespace detail = kestrel::detail;

namespace {

class Endmon : public sessiontest::StepTest {
protected:
    // ENDMON is looked for beside the PCBOARD.SYS named here. NODELOCK 1 keeps the node check
    // inside read_endmon quiet, so no TESTDOOR.NET appears in tests about the monitor file.
    Endmon() {
        session_state.PCBSYSPATH = dir.path() + "/PCBOARD.SYS";
        SB.NODELOCK = 1;
    }
    // Builds the seven lines in their fixed order: program name, date, allowance, pass-through
    // text, two alias lines, score. The numbers carry blanks on both sides by default, so the
    // reader has to accept them.
    static std::string file(const std::string& line1, const std::string& allowance = " 900 ",
                            const std::string& score = " 42 ") {
        return line1 + "\r\n03-14-1994\r\n" + allowance + "\r\nLEVEL 3,SWORD\r\nConan\r\nBarbarian\r\n" + score +
               "\r\n";
    }
};

TEST_F(Endmon, MonitorFileIsTakenAndDeleted) {
    dir.write("ENDMON", file("hubmon."));
    supervision_state.ALLOWED = 1800;
    detail::read_endmon();
    EXPECT_EQ(session_state.MONITORNAME, "HUBMON.");
    EXPECT_EQ(SB.MONDATE, "03-14-1994");
    EXPECT_EQ(session_state.MONITORALLOWED, 900);
    EXPECT_EQ(session_state.PASSTHROUGH, "LEVEL 3,SWORD");
    EXPECT_EQ(SB.ALIASFIRST, "Conan");
    EXPECT_EQ(SB.ALIASLAST, "Barbarian");
    EXPECT_EQ(SB.SCORE, 42);
    EXPECT_FALSE(dir.exists("ENDMON"));
}

TEST_F(Endmon, MonitorAllowanceOnlyShortens) {
    struct Case {
        const char* line;
        double allowed, expected;
    };
    // An allowance of 0 sets no limit, 900 cuts 1800 to 900, 3600 cannot lengthen 1800, and 59.5
    // against 60 shows that fractions are kept.
    const Case cases[] = {{" 0 ", 1800, 1800}, {" 900 ", 1800, 900}, {" 3600 ", 1800, 1800}, {" 59.5 ", 60, 59.5}};
    for (const auto& k : cases) {
        dir.write("ENDMON", file("HUBMON.", k.line));
        supervision_state.ALLOWED = k.allowed;
        detail::read_endmon();
        EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, k.expected) << k.line;
        session_state.MONITORALLOWED = 0;
    }
}

TEST_F(Endmon, OtherProgramsFileIsDeletedUnreadButTheDoorStillWritesOne) {
    dir.write("ENDMON", file("OTHERDR."));
    supervision_state.ALLOWED = 1800;
    detail::read_endmon();
    EXPECT_EQ(session_state.MONITORNAME, "OTHERDR.");
    EXPECT_EQ(SB.ALIASFIRST, "");
    EXPECT_EQ(SB.SCORE, 0);
    EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, 1800);
    EXPECT_FALSE(dir.exists("ENDMON"));

    detail::write_endmon();
    // A number has a sign position in front and a blank behind, so 1800 becomes " 1800 ". The
    // three empty lines are the pass-through text and both aliases, which were not taken from the
    // other program's file.
    EXPECT_EQ(dir.read("ENDMON"), "TESTDOOR.\r\n03-14-1994\r\n 1800 \r\n\r\n\r\n\r\n 0 \r\n");
}

TEST_F(Endmon, TheMonitorItselfReadsAnyFile) {
    SB.PROGB = "hubmon.";
    dir.write("ENDMON", file("GAMEDOOR."));
    detail::read_endmon();
    EXPECT_EQ(SB.PROGB, "HUBMON.");
    EXPECT_EQ(SB.ALIASFIRST, "Conan");
}

TEST_F(Endmon, WrittenAtExitWithSignedNumbers) {
    session_state.MONITORNAME = "HUBMON.";
    supervision_state.ALLOWED = 1234.5;
    session_state.PASSTHROUGH = "LEVEL 3,SWORD";
    SB.ALIASFIRST = "Conan";
    SB.ALIASLAST = "Barbarian";
    SB.SCORE = -5;
    detail::write_endmon();
    EXPECT_EQ(dir.read("ENDMON"),
              "TESTDOOR.\r\n03-14-1994\r\n 1234.5 \r\nLEVEL 3,SWORD\r\nConan\r\nBarbarian\r\n-5 \r\n");
}

TEST_F(Endmon, NoMonitorNoFile) {
    detail::read_endmon();
    EXPECT_EQ(session_state.MONITORNAME, "");
    detail::write_endmon();
    EXPECT_FALSE(dir.exists("ENDMON"));
}

TEST_F(Endmon, BadFilesEndStartUpAtThisStep) {
    struct Case {
        const char* name;
        std::string content;
        int16_t code;
    };
    // The first case stops after the fifth of the seven lines, so reading runs past the end; the
    // other two have enough lines but text where a number belongs.
    const Case cases[] = {
        {"missing lines", "HUBMON.\r\n03-14-1994\r\n 900 \r\nX\r\nConan\r\n", kestrel::fail::PastEnd},
        {"allowance not a number", file("HUBMON.", "plenty"), 13},
        {"score not a number", file("HUBMON.", " 900 ", "high"), 13},
    };
    for (const auto& k : cases) {
        dir.write("ENDMON", k.content);
        // reset_all at the end of a round wipes this path, so it has to be set again.
        session_state.PCBSYSPATH = dir.path() + "/PCBOARD.SYS";
        auto e = run(detail::read_endmon);
        EXPECT_TRUE(e.ended) << k.name;
        EXPECT_EQ(e.code, k.code) << k.name;
        EXPECT_EQ(e.site, Site::Endmon) << k.name;
        EXPECT_TRUE(on_screen("DP18: Error in ENDMON file.")) << k.name;
        detail::reset_all();
    }
}

TEST_F(Endmon, NodeCheckOnlyForSingleNodeDoorsOnMultiNodeSystems) {
    struct Case {
        int nodelock, network;
        bool checked;
    };
    const Case cases[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}};
    for (const auto& k : cases) {
        session_state.PCBSYSPATH = dir.path() + "/PCBOARD.SYS";
        caller_record.NODETEXT = "4 ";
        SB.PROGB = "TESTDOOR.";
        SB.NODELOCK = static_cast<int16_t>(k.nodelock);
        SB.NETWORK = static_cast<int16_t>(k.network);
        SB.ERRMODE = kestrel::errmode::LocksRetried;
        detail::read_endmon();
        EXPECT_EQ(dir.exists("TESTDOOR.NET"), k.checked) << k.nodelock << k.network;
        // NODELOCK becomes 2 once the node file is taken and otherwise keeps the value it came in
        // with. ERRMODE must return to 0 either way.
        EXPECT_EQ(SB.NODELOCK, k.checked ? 2 : k.nodelock);
        EXPECT_EQ(SB.ERRMODE, 0);
        std::remove((dir.path() + "/TESTDOOR.NET").c_str());
        detail::reset_all();
    }
}

}  // namespace
