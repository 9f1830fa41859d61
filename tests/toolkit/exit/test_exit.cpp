#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <functional>

#include "core/failure_sites.h"
#include "core/state.h"
#include "dropfiles/dropfiles.h"
#include "exit/exit_state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/wait.h"
#include "session/session_internal.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "support/terminal_setup.h"

using namespace kestrel;
using detail::exit_state;
using testsupport::expect;
using testsupport::Session;
using testsupport::type;

namespace {

// The newline after each of the 25 rows keeps a search from matching text that runs from the end
// of one row into the next.
std::string screen_text() {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
        auto cells = detail::screen().row_text(row);
        text.append(cells.begin(), cells.end());
        text += '\n';
    }
    return text;
}

void identity() {
    SB.PROGB = "TESTDOOR";
    SB.PROGNAME = "Test Door";
    SB.PROGVER = "1.0";
}

// Greets, asks one question and leaves politely.
void polite_door() {
    identity();
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    SB.OUTLINE = "Name a colour: ";
    IN_PUT();
    EXITG();
}

// Fails on a missing file outside any tolerance.
void failing_door() {
    identity();
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    // The 4242 is a marker of the test's own; the report to the caller and the log line both show
    // it as the line of the error. The failure ends the door inside this step, before the EXITG
    // below.
    detail::tk_step(detail::Site::Other, 4242, [] { channels::open_input(5, "NOSUCH.FIL"); });
    EXITG();
}

class Exit : public ::testing::Test {
protected:
    // The name is in capitals as the drop file gets it; the closing line then addresses the caller
    // by the first name alone.
    dropfiles::Caller caller() {
        dropfiles::Caller c;
        c.full_name = "JOHN SMITH";
        c.node = 3;
        return c;
    }
    testsupport::ScratchDir dir;
};

TEST_F(Exit, FarewellOfADoorStartedByTheBbs) {
    auto cfg = testsupport::setup_bbs(dir, caller());
    Session s;
    int status = s.run(polite_door, {cfg}, {expect("Name a colour: "), type("red\r")});
    EXPECT_EQ(status, exit_status::Normal);
    std::string text = s.caller_text();
    EXPECT_NE(text.find("\n" + std::string(23, ' ') + "Thank you for using Test Door !\r\n"), std::string::npos)
        << "centred: 23 blanks\n"
        << text;
    EXPECT_NE(text.find("Closing Test Door DOOR please wait, JOHN . . . Click !\r\n"), std::string::npos);
    EXPECT_NE(text.find("Returning to Test BBS.  Please wait while PCBoard reloads . . .\r\n"), std::string::npos);
    // Line by line: an empty line after the thanks, and one after the last.
    EXPECT_NE(text.find("Test Door !\r\n\r\nClosing Test Door DOOR please wait, JOHN . . . Click !\r\n"
                        "Returning to Test BBS.  Please wait while PCBoard reloads . . .\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(dir.exists("pcb/ENDMON"));
    EXPECT_FALSE(dir.exists("KESTREL.ERR"));
    // The caller's screen is left in plain white.
    EXPECT_NE(s.caller_output().rfind("\x1b[0;37;40m"), std::string::npos);
}

TEST_F(Exit, ClosingDotsReachTheCallerAsTheyAreDrawn) {
    auto cfg = testsupport::setup_bbs(dir, caller());
    Session s;
    // At each pause of the closing line: the dots drawn, and the bytes the
    // caller has not been sent yet.
    struct Pause {
        double at;
        std::size_t dots;
        std::size_t unsent;
    };
    std::vector<Pause> pauses;
    // The hook runs before each wait, which is when a dot must already be on the screen and out on
    // the line. It records into a local vector and is removed before that goes away.
    int hook = platform::add_before_wait_hook([&] {
        std::string text = screen_text();
        auto from = text.find("please wait, JOHN");
        // Ignores waits before the closing line has begun and after it is complete.
        if (from == std::string::npos || text.find("Click !") != std::string::npos) return;
        std::size_t dots = 0;
        // Counts blank-and-dot pairs after the name, stepping over both characters each time, so
        // three dots count as three.
        for (auto at = text.find(" .", from); at != std::string::npos; at = text.find(" .", at + 2)) ++dots;
        pauses.push_back({s.clock().now(), dots, detail::line().pending_output()});
    });
    s.run(polite_door, {cfg}, {expect("Name a colour: "), type("red\r")});
    platform::remove_before_wait_hook(hook);
    // Four pauses: before the first dot and after each of the three. They see 0, 1, 2 and 3 dots
    // and lie at 0, 0.7, 1.4 and 2.1 seconds from the first.
    ASSERT_EQ(pauses.size(), 4u);
    for (std::size_t i = 0; i < pauses.size(); ++i) {
        EXPECT_EQ(pauses[i].dots, i);
        EXPECT_NEAR(pauses[i].at - pauses[0].at, 0.7 * static_cast<double>(i), 0.01);
        EXPECT_EQ(pauses[i].unsent, 0u) << "dot " << i << " waits in the line's buffer";
    }
}

TEST_F(Exit, FarewellOfADoorStartedFromTheMonitor) {
    auto cfg = testsupport::setup_bbs(dir, caller());
    // It is this file that makes the door regard itself as started from the monitor. The first
    // line names the program, so the exit has to replace HUBMON with the door's own name.
    dir.write("pcb/ENDMON", "HUBMON.\r\n12-20-2026\r\n 1800 \r\npass\r\nAl\r\nIas\r\n 0 \r\n");
    Session s;
    s.run(polite_door, {cfg}, {expect("Name a colour: "), type("red\r")});
    EXPECT_NE(s.caller_text().find("Returning to the DOOR monitor.  Please wait while the monitor reloads . . ."),
              std::string::npos);
    ASSERT_TRUE(dir.exists("pcb/ENDMON"));
    // Eleven characters are the nine of the name with its dot plus the line end.
    EXPECT_EQ(dir.read("pcb/ENDMON").substr(0, 11), "TESTDOOR.\r\n");
}

TEST_F(Exit, InactivityEndNamesTheBbsAndWritesNoHandOff) {
    auto cfg = testsupport::setup_bbs(dir, caller());
    dir.write("pcb/ENDMON", "HUBMON.\r\n12-20-2026\r\n 1800 \r\npass\r\nAl\r\nIas\r\n 0 \r\n");
    Session s;
    // The script types nothing after the prompt, so the question runs into the keyboard time
    // limit.
    s.run(polite_door, {cfg}, {expect("Name a colour: ")});
    std::string text = s.caller_text();
    EXPECT_NE(text.find("Keyboard Time Expired!"), std::string::npos);
    EXPECT_NE(text.find("Returning to Test BBS."), std::string::npos);
    // The file was there at the start, so the exit must have removed it: after a time-out the
    // caller goes to the BBS and not back to the monitor.
    EXPECT_FALSE(dir.exists("pcb/ENDMON"));
}

TEST_F(Exit, EveryFailureAddsOneLogLine) {
    auto cfg = testsupport::setup_bbs(dir, caller());
    // Both runs share one directory, so the second has to append to the log of the first. Each
    // gets a fresh session, as a new start of the door would.
    for (int run = 1; run <= 2; ++run) {
        Session s;
        // The log line holds the date and time, so the clock is fixed to make the text
        // predictable.
        s.clock().set(2026, 12, 20, 14, 5, 0);
        int status = s.run(failing_door, {cfg}, {});
        EXPECT_EQ(status, exit_status::Failure);
        std::string text = s.caller_text();
        EXPECT_NE(text.find("DP02: File not found"), std::string::npos);
        EXPECT_NE(text.find("Error  53 in line  4242"), std::string::npos);
        EXPECT_NE(text.find("DP22: Unknown ..."), std::string::npos);
    }
    EXPECT_EQ(dir.read("KESTREL.ERR"),
              "Test Door KESTRL33 Sub Error  53 At Line  4242 ON 12-20-2026 AT 14:05\r\n"
              "Test Door KESTRL33 Sub Error  53 At Line  4242 ON 12-20-2026 AT 14:05\r\n");
}

TEST_F(Exit, ToleratedMissingFileGoesOn) {
    Session s;
    s.begin_terminal();
    SB.ERRMODE = errmode::MissingFileExpected;
    // The step reports false so that its caller can tell the work was not done, while the door
    // stays alive and no error code is kept.
    bool done = detail::tk_step(detail::Site::Other, 1, [] { channels::open_input(5, "NOSUCH.FIL"); });
    EXPECT_FALSE(done);
    EXPECT_EQ(SB.ERRMODE, 1);
    EXPECT_EQ(exit_state.ERRCODE, 0);
}

TEST_F(Exit, DeviceTimeOutsAreRetriedPerLine) {
    Session s;
    s.begin_terminal();
    auto fail_once = [] {
        return detail::handle_toolkit_failure(fail::DeviceTimeout, detail::loc::OutPut, detail::Site::OutPut);
    };
    for (int i = 1; i <= 74; ++i) ASSERT_EQ(fail_once(), Resume::Retry) << i;
    SB.OUTLINE = "a good line";
    OUT_PUT();
    EXPECT_EQ(SB.ERRCOUNT, 0);
    for (int i = 1; i <= 74; ++i) ASSERT_EQ(fail_once(), Resume::Retry) << i;
    int status = s.run_block([&] { fail_once(); });
    EXPECT_EQ(status, exit_status::Failure);
    std::string screen = screen_text();
    EXPECT_NE(screen.find("DP01: Device Timed out - Comm Port CD, DSR, or CTS"), std::string::npos);
    EXPECT_NE(screen.find("DP20: I/O error in OUT.PUT sub"), std::string::npos);
    EXPECT_NE(screen.find("DP20: Make sure (.CFG) has the correct paths to your"), std::string::npos);
    EXPECT_NE(screen.find("DP20: BBS system files IE PCBOARD.SYS!"), std::string::npos);
    EXPECT_EQ(s.caller_text().find("DP01"), std::string::npos) << "the report of an OUT.PUT failure stays local";
}

// A line whose far end never reads.
struct DeafLine {
    DeafLine() {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd);
        // With a small send buffer the line is full after few writes. The other end stays open but
        // unread, so writes stall until they time out instead of failing at once.
        int small = 4096;
        setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~DeafLine() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    // Names the door's end by its descriptor number, so the terminal opens this socket as its
    // line.
    std::string name() const { return "fd:" + std::to_string(fd[0]); }
    int fd[2] = {-1, -1};
};

TEST_F(Exit, ADeafLineIsRetriedATenthOfASecondApart) {
    DeafLine deaf;
    Session s(false);
    testsupport::begin_test_terminal(deaf.name(), true, "Test");
    int status = s.run_block([] {
        // Has no end of its own: the failure handler has to leave the loop by ending the door.
        for (;;) {
            SB.OUTLINE = std::string(1000, 'x');
            OUT_PUT();
        }
    });
    EXPECT_EQ(status, exit_status::Failure);
    EXPECT_NE(screen_text().find("DP01: Device Timed out - Comm Port CD, DSR, or CTS"), std::string::npos);
    // 75 writes that time out, one more at the close, and between them the
    // handler's 75 waits of 0.1 s, none of which may stall on the line first.
    const double write_timeouts = 76 * platform::SerialLine::WriteTimeout;
    // With the time-outs taken off, 7.5 seconds should remain. A handler that also waited for the
    // stalled line before its pause would land far outside the margin.
    EXPECT_NEAR(s.elapsed() - write_timeouts, 75 * 0.1, 0.3) << "elapsed " << s.elapsed() << " s";
}

// The caller hangs up just before a failure: its report finds the line dead
// and the door on its way out, where the node file it must remove is a
// directory. That failure, met while the report is under way, is logged but
// gets no report of its own.
TEST_F(Exit, AFailureWhileAReportIsUnderWayGetsNoReportOfItsOwn) {
    Session s;
    s.begin_terminal();
    SB.NODELOCK = 2;
    ASSERT_EQ(::mkdir("TESTDOOR.NET", 0755), 0);
    std::string console;
    detail::io_config().console_copy = &console;
    const int status = s.run_block([&] {
        ::shutdown(s.caller_fd(), SHUT_RDWR);
        detail::tk_step(detail::Site::Other, 4242, [] { channels::open_input(5, "NOSUCH.FIL"); });
    });
    detail::io_config().console_copy = nullptr;
    EXPECT_EQ(status, exit_status::Failure);
    EXPECT_NE(console.find("Carrier Lost"), std::string::npos) << console;
    EXPECT_EQ(console.find("Please notify SysOp"), std::string::npos) << console;
    const std::string log = dir.read("KESTREL.ERR");
    EXPECT_NE(log.find("Sub Error  53 At Line  4242"), std::string::npos) << log;
    EXPECT_NE(log.find("Sub Error  75 At Line  5220"), std::string::npos) << log;
}

// Without a sysop screen, standard error is the BBS's log of the door. A
// failure's report is copied there where no screen of the caller's holds
// it: in a local session, and at start-up; the farewell after it is not.
TEST_F(Exit, AReportGoesToTheBbsLogOnlyWhereNoCallersScreenHoldsIt) {
    if (isatty(2)) GTEST_SKIP() << "standard error is a terminal here, not a log";
    const struct {
        const char* name;
        bool remote;
        detail::Site site;
        bool logged;
    } cases[] = {
        {"a caller on the line", true, detail::Site::Other, false},
        {"a local session", false, detail::Site::Other, true},
        {"start-up, a caller on the line", true, detail::Site::StartupOther, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir here;
        Session s(c.remote);
        s.begin_terminal();
        SB.LOCAL = c.remote ? 0 : 1;
        testing::internal::CaptureStderr();
        const int status = s.run_block(
            [&] { detail::tk_step(c.site, 4242, [] { channels::open_input(5, "NOSUCH.FIL"); }); });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, exit_status::Failure);
        EXPECT_EQ(log.find("Error  53 in line  4242") != std::string::npos, c.logged) << log;
        EXPECT_EQ(log.find("Thank you for using"), std::string::npos) << log;
    }
}

TEST_F(Exit, LockConflictsAreRetriedSeventyFiveTimes) {
    Session s;
    s.begin_terminal();
    SB.ERRMODE = errmode::LocksRetried;
    SB.ERRCOUNT = 0;
    int tries = 0;
    double start = s.clock().now();
    int status = s.run_block([&] {
        detail::tk_step(detail::Site::Users, detail::loc::Users, [&] {
            ++tries;
            raise_failure(fail::PermissionDenied);
        });
    });
    EXPECT_EQ(status, exit_status::Failure);
    EXPECT_EQ(tries, 76);
    // 75 waits of 0.1 s, then the refused caller's wait for a key.
    EXPECT_NEAR(s.clock().now() - start, 7.5 + detail::RefusalWait, 0.5);
    std::string screen = screen_text();
    EXPECT_NE(screen.find("DP23: File Lock Error"), std::string::npos);
    EXPECT_NE(screen.find("DP12: Initialization Error in INITIALIZE SUB"), std::string::npos);
    EXPECT_NE(screen.find("DP17: Error in USERS file."), std::string::npos);
}

TEST_F(Exit, ADeviceErrorOutsideTheLineHasNoReportLineButEndsBare) {
    Session s;
    s.begin_terminal();
    int status = s.run_block([] { detail::tk_step(detail::Site::Other, 77, [] { raise_failure(fail::DeviceIO); }); });
    EXPECT_EQ(status, exit_status::Failure);
    std::string text = s.caller_text();
    EXPECT_EQ(text.find("DP04"), std::string::npos);
    EXPECT_NE(text.find("Error  57 in line  77"), std::string::npos);
    EXPECT_EQ(text.find("Thank you for using"), std::string::npos) << "no farewell";
}

// A door's handler in the door's way: the failure goes to the log and the
// caller back to the BBS.
Resume handing_over(int16_t code, int16_t) {
    // EXITG takes the failure from these two fields, so they are set before it. It does not
    // return, which is why no Resume value follows.
    SB.ERRMODE = code;
    SB.ERRCOUNT = -1;
    EXITG();
}

// A door's handler that leaves while deciding on a failure, whether it
// hands the failure over or not: it is logged, and the program ends with
// the failure status.
TEST_F(Exit, ADoorFailureItsHandlerLeavesOnIsLogged) {
    using Handler = Resume (*)(int16_t, int16_t);
    const struct {
        const char* name;
        Handler handler;
    } cases[] = {
        {"handed over", handing_over},
        {"only ERRCOUNT marked, no farewell",
         [](int16_t, int16_t) -> Resume {
             SB.ERRCOUNT = -1;
             EXITNOMSG();
         }},
        {"left as it was", [](int16_t, int16_t) -> Resume { EXITG(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir here;
        Session s;
        s.begin_terminal();
        SB.PROGNAME = "Test Door";
        set_door_failure_handler(c.handler);
        const int status = s.run_block([] { door_step(2100, [] { channels::open_input(5, "NOSUCH.FIL"); }); });
        set_door_failure_handler(nullptr);
        EXPECT_EQ(status, exit_status::Failure);
        EXPECT_EQ(here.read("KESTREL.ERR").rfind("Test Door Main Module Error  53 At Line  2100 ON ", 0), 0u)
            << here.read("KESTREL.ERR");
    }
}

TEST_F(Exit, ARefusedPrivateFileIsExplainedToTheSysopOnly) {
    struct Case {
        const char* name;
        const char* planted;  // a symlink to VICTIM under this name
        std::function<void()> body;
        const char* local;  // on the sysop's console, never on the caller's line
    };
    const auto open_log = [] { channels::open_append(5, "ORDER1.LOG", channels::Privacy::Secret); };
    // The third case fails twice over: the first error wants to be logged, and the log itself
    // turns out to be a link. The sysop must then be told about the log too.
    const Case cases[] = {
        {"toolkit step", "ORDER1.LOG", [&] { detail::tk_step(detail::Site::Other, 4243, open_log); },
         "ORDER1.LOG refused: it is a symbolic link"},
        {"door step", "ORDER1.LOG",
         [&] {
             set_door_failure_handler(handing_over);
             door_step(2100, open_log);
         },
         "ORDER1.LOG refused: it is a symbolic link"},
        {"the error log itself", "KESTREL.ERR",
         [] { detail::tk_step(detail::Site::Other, 4244, [] { raise_failure(fail::DiskFull, "DAY.DAT: full"); }); },
         "KESTREL.ERR could not be written: KESTREL.ERR refused: it is a symbolic link"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir here;
        here.write("VICTIM", "precious\n");
        // The link names its target relative to its own directory, so it points at the VICTIM next
        // to it. An unchanged VICTIM at the end shows that nothing was written through the link.
        ASSERT_EQ(symlink("VICTIM", c.planted), 0);
        Session s;
        s.begin_terminal();
        SB.PROGNAME = "Test Door";
        std::string console;
        // The session keeps a pointer to this string, which is destroyed before the session is, so
        // the pointer has to be taken back after the run.
        detail::io_config().console_copy = &console;
        EXPECT_EQ(s.run_block(c.body), exit_status::Failure) << c.name;
        detail::io_config().console_copy = nullptr;
        // The handler is set for the whole process and would otherwise still be in place for the
        // next case.
        set_door_failure_handler(nullptr);
        EXPECT_NE(console.find(c.local), std::string::npos) << c.name << "\n" << console;
        EXPECT_EQ(s.caller_text().find("refused"), std::string::npos) << c.name;
        EXPECT_EQ(here.read("VICTIM"), "precious\n") << c.name;
    }
}

// Leaves politely after "another user" put a link to a file of the door's
// user in place of a file the exit writes.
void door_whose_exit_file_is_swapped_for(const char* name) {
    identity();
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    // The swap comes after INITIALIZE, so the door has started with the real files and meets the
    // link only when it exits. The real file is moved aside first because a link cannot be made
    // over an existing name.
    const std::string path = std::string("pcb/") + name;
    ::rename(path.c_str(), "pcb/MOVED");
    // The target is read from the link's own directory, pcb, so it leads one level up to VICTIM.
    EXPECT_EQ(::symlink("../VICTIM", path.c_str()), 0);
    EXITG();
}

TEST_F(Exit, TheExitWritesNothingThroughALink) {
    struct Case {
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*door)();
        const char* shown;
    };
    const Case cases[] = {
        {[] { door_whose_exit_file_is_swapped_for("PCBOARD.SYS"); }, "PCBOARD.SYS refused: it is a symbolic link"},
        {[] { door_whose_exit_file_is_swapped_for("ENDMON"); }, "ENDMON refused: it is a symbolic link"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir here;
        auto cfg = testsupport::setup_bbs(here, caller());
        // Written for both cases, so the exit takes the path back to the monitor, on which it
        // writes ENDMON.
        here.write("pcb/ENDMON", "HUBMON.\r\n12-20-2026\r\n 1800 \r\npass\r\nAl\r\nIas\r\n 0 \r\n");
        here.write("VICTIM", "precious\n");
        Session s;
        // No sysop screen: the reason goes to standard error.
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.run(c.door, {cfg}, {}), exit_status::Failure) << c.shown;
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(here.read("VICTIM"), "precious\n") << c.shown;
        EXPECT_NE(told.find(c.shown), std::string::npos) << told;
        const std::string text = s.caller_text();
        EXPECT_EQ(text.find("refused"), std::string::npos) << c.shown;
        // The write is refused after the farewell has gone out. The failure brings the door into
        // its exit a second time, and that pass must not greet the caller again.
        auto farewell = text.find("Thank you for using");
        ASSERT_NE(farewell, std::string::npos);
        EXPECT_EQ(text.find("Thank you for using", farewell + 1), std::string::npos) << "one farewell\n" << text;
    }
}

Session* running = nullptr;

// Leaves after its caller hung up, before any of its steps noticed.
template <void (*leave)()>
void door_left_by_its_caller() {
    identity();
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    ::shutdown(running->caller_fd(), SHUT_RDWR);
    leave();
}

// The way out finds the line dead: the sysop is told, and the program ends
// with the status of a lost carrier, as when the door itself notices.
TEST_F(Exit, ACallerGoneUnnoticedEndsTheProgramAsCarrierLost) {
    const struct {
        const char* name;
        void (*door)();
    } cases[] = {
        {"leaving without a farewell", door_left_by_its_caller<EXITNOMSG>},
        {"leaving with the farewell", door_left_by_its_caller<EXITG>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir here;
        auto cfg = testsupport::setup_bbs(here, caller());
        Session s;
        running = &s;
        std::string console;
        detail::io_config().console_copy = &console;
        EXPECT_EQ(s.run(c.door, {cfg}, {}), exit_status::CarrierLost);
        detail::io_config().console_copy = nullptr;
        EXPECT_NE(console.find("Carrier Lost...... Returning to Test BBS"), std::string::npos) << console;
        EXPECT_FALSE(here.exists("KESTREL.ERR"));
    }
}

// Leaves without a farewell, and its way out fails: the node file it must
// remove is a directory.
void door_whose_node_file_is_stuck() {
    identity();
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    SB.NODELOCK = 2;
    ::mkdir("TESTDOOR.NET", 0755);
    EXITNOMSG();
}

// The failure is reported on the sysop's screen (the line is closed by
// then), and the way out goes on: no farewell, and no lost carrier made of
// the line it closed itself.
TEST_F(Exit, AFailureOnTheWayOutOfADoorLeavingWithoutAFarewellShowsNone) {
    auto cfg = testsupport::setup_bbs(dir, caller());
    Session s;
    std::string console;
    detail::io_config().console_copy = &console;
    const int status = s.run(door_whose_node_file_is_stuck, {cfg}, {});
    detail::io_config().console_copy = nullptr;
    EXPECT_EQ(status, exit_status::Failure);
    EXPECT_NE(console.find("Error  75 in line  5220"), std::string::npos) << console;
    for (const char* unwanted : {"Thank you for using", "Carrier Lost"}) {
        EXPECT_EQ(console.find(unwanted), std::string::npos) << console;
        EXPECT_EQ(s.caller_text().find(unwanted), std::string::npos);
    }
}

TEST_F(Exit, OtherNodesFileSurvives) {
    Session s;
    s.begin_terminal();
    dir.write("TESTDOOR.NET", "12-20-2026\r\n11:00\r\n4 \r\n");
    // A NODELOCK of 0 means this door holds no lock, so the file belongs to another node and must
    // stay. With 2 the same file counts as its own and goes.
    SB.NODELOCK = 0;
    s.run_block([] { EXITNOMSG(); });
    EXPECT_TRUE(dir.exists("TESTDOOR.NET"));
    SB.NODELOCK = 2;
    // The first exit left its progress in these fields. Without the reset the second exit in the
    // same session would count as already under way and could skip the removal.
    exit_state.ENDING = false;
    exit_state.EXITSTEP = 0;
    s.run_block([] { EXITNOMSG(); });
    EXPECT_FALSE(dir.exists("TESTDOOR.NET"));
}

}  // namespace
