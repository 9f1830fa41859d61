// Which line the caller is on, what the sysop is told when it does not open,
// and the one line a refused caller gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/state.h"
#include "door/run_door.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/serial_probe.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "session_fixture.h"

using kestrel::SB;
using kestrel::detail::session_state;
namespace detail = kestrel::detail;
using sessiontest::EnvVar;

namespace {

// Gives each test a connected socket pair: near is the descriptor the door is told to use, far is
// read as the caller would. The door reaches near only through near_spec, in the fd:N form the
// KESTREL_COM settings take.
class CallerLine : public sessiontest::StepTest {
protected:
    CallerLine() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        near = sv[0];
        far = sv[1];
        near_spec = "fd:" + std::to_string(near);
    }
    ~CallerLine() override {
        // Must come before the closes. The base class resets too, but its destructor runs after
        // this one, when both descriptors are closed and their numbers free for reuse.
        detail::reset_all();
        ::close(near);
        ::close(far);
    }

    // What the caller has received, without waiting.
    std::string received() {
        // Reads until recv returns 0 or -1, which it does at once when nothing is waiting. What
        // was read is gone, so a second call returns only newer bytes.
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = ::recv(far, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }

    int near = -1, far = -1;
    std::string near_spec;
};

// COM n without a setting becomes /dev/ttyS(n-1) and is marked as a fallback: COM4 gives
// /dev/ttyS3. With port 0 and a socket, a KESTREL_COM1 that has a value wins over the socket,
// while an empty one counts as unset.
TEST_F(CallerLine, TheDropFileAndTheSettingsNameTheLine) {
    struct Case {
        const char* name;
        int comport, socket;
        const char *com1, *com2, *com4;
        detail::CallerLine expected;
    };
    // clang-format off
    const Case cases[] = {
        {"COM1 unset", 1, -1, nullptr, nullptr, nullptr, {"/dev/ttyS0", "KESTREL_COM1", true}},
        {"COM1 on stdio", 1, -1, "stdio", nullptr, nullptr, {"stdio", "KESTREL_COM1", false}},
        {"COM2 on a descriptor", 2, -1, "stdio", "fd:5", nullptr, {"fd:5", "KESTREL_COM2", false}},
        {"COM4 of a DOOR.SYS, unset", 4, -1, "stdio", nullptr, nullptr, {"/dev/ttyS3", "KESTREL_COM4", true}},
        {"COM4 set", 4, -1, nullptr, nullptr, "/dev/ttyUSB1", {"/dev/ttyUSB1", "KESTREL_COM4", false}},
        {"DOOR32.SYS socket", 0, 5, nullptr, nullptr, nullptr, {"telnet:fd:5", "DOOR32.SYS line 2", false}},
        {"DOOR32.SYS socket, KESTREL_COM1 empty", 0, 5, "", nullptr, nullptr,
         {"telnet:fd:5", "DOOR32.SYS line 2", false}},
        {"DOOR32.SYS socket, KESTREL_COM1 says otherwise", 0, 5, "fd:9", nullptr, nullptr,
         {"fd:9", "KESTREL_COM1", false}},
    };
    // clang-format on
    for (const auto& k : cases) {
        // Each round sets or removes all three variables, so neither the tester's environment nor
        // the previous case shows through. They are put back at the end of the round.
        EnvVar com1("KESTREL_COM1", k.com1), com2("KESTREL_COM2", k.com2), com4("KESTREL_COM4", k.com4);
        session_state.COMPORT = static_cast<int16_t>(k.comport);
        session_state.LINESOCKET = k.socket;
        // Set for all cases, but it shows in named_by only where the line comes from the drop
        // file's socket.
        session_state.DROPNAME = "DOOR32.SYS";
        auto got = detail::caller_line();
        EXPECT_EQ(got.form, k.expected.form) << k.name;
        EXPECT_EQ(got.named_by, k.expected.named_by) << k.name;
        EXPECT_EQ(got.fallback, k.expected.fallback) << k.name;
    }
}

// The socket of a DOOR32.SYS of comm type 2 carries telnet, unless the BBS
// that wrote it (line 4) hands over a socket of its own that carries none.
TEST_F(CallerLine, ADoor32SocketSpeaksTelnetByTheBbsThatHandsItOver) {
    EnvVar com1("KESTREL_COM1", nullptr);
    // clang-format off
    const struct {
        const char* bbs;
        const char* form;
    } cases[] = {
        {"Synchronet 3.22a-Linux", "fd:7"}, {"ENiGMA 0.5.0", "fd:7"},          {"Mystic BBS v1.12", "telnet:fd:7"},
        {"Maximus 3.03", "telnet:fd:7"},    {"WWIV 5.9", "telnet:fd:7"},       {"Talisman v0.50", "telnet:fd:7"},
        {"", "telnet:fd:7"},
    };
    // clang-format on
    for (const auto& k : cases) {
        dir.write("DOOR32.SYS",
                  std::string("2\r\n7\r\n115200\r\n") + k.bbs + "\r\n5\r\nADA\r\nADA\r\n20\r\n30\r\n1\r\n2\r\n");
        session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
        detail::read_text_drop_file(detail::door32_format());
        EXPECT_EQ(detail::caller_line().form, k.form) << k.bbs;
        EXPECT_EQ(detail::caller_line().named_by, "DOOR32.SYS line 2") << k.bbs;
        EXPECT_EQ(SB.CONNECT, "115200");
    }
}

// Without --line or KESTREL_COM1 the handle on line 2 must be a socket the
// door was started with: not a pipe, not one of the door's own descriptors.
TEST_F(CallerLine, Door32LineTwoMustBeASocketTheBbsHandedOver) {
    EnvVar com1("KESTREL_COM1", nullptr);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int inherited = dup(far);  // without close-on-exec, as a BBS passes it
    struct Case {
        int fd;
        const char* problem;  // nullptr: taken
    };
    const Case cases[] = {
        {near, "one of the door's own"},  // opened close-on-exec
        {pipe_fds[0], "not a socket"},
        {999, "not open"},
        {inherited, nullptr},
    };
    for (const auto& k : cases) {
        dir.write("DOOR32.SYS",
                  "2\r\n" + std::to_string(k.fd) + "\r\n38400\r\nMystic\r\n5\r\nADA\r\nADA\r\n20\r\n30\r\n1\r\n2\r\n");
        session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
        auto e = run([] {
            detail::read_text_drop_file(detail::door32_format());
            detail::open_serial_port();
        });
        if (k.problem) {
            EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused) << k.fd;
            EXPECT_FALSE(detail::line().is_open()) << k.fd;
            EXPECT_NE(
                dir.read("KESTREL.ERR")
                    .find("DOOR32.SYS line 2 reads " + std::to_string(k.fd) + ": that descriptor is " + k.problem),
                std::string::npos)
                << dir.read("KESTREL.ERR");
        } else {
            EXPECT_FALSE(e.ended);
            EXPECT_TRUE(detail::line().is_open());
        }
        detail::reset_all();
        SB.PROGNAME = "Test Door";
        ::unlink((dir.path() + "/KESTREL.ERR").c_str());
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(inherited);
}

// A line the sysop gives takes the place of line 2, whatever it holds.
// Comm type 0 too: a BBS that hands its caller over on standard input and
// output writes 0 and -1 on lines 1 and 2.
TEST_F(CallerLine, AGivenLineTakesAnyLinesOneAndTwo) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    const struct {
        const char* type;
        const char* handle;
    } cases[] = {{"2", "-1"}, {"2", "3"}, {"2", "x"}, {"2", ""}, {"0", "-1"}, {"0", "0"}, {"1", "-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.handle);
        dir.write("DOOR32.SYS", std::string(c.type) + "\r\n" + c.handle +
                                    "\r\n38400\r\nENiGMA 0.5.0\r\n5\r\nADA\r\nADA\r\n20\r\n30\r\n1\r\n2\r\n");
        session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
        auto e = run([] {
            detail::read_text_drop_file(detail::door32_format());
            detail::open_serial_port();
        });
        EXPECT_FALSE(e.ended);
        EXPECT_EQ(SB.LOCAL, 0);
        EXPECT_EQ(detail::caller_line().form, near_spec);
        EXPECT_TRUE(detail::line().is_open());
        detail::reset_all();
    }
}

TEST_F(CallerLine, AnUnsetSettingFallsBackOnlyToARealSerialPort) {
    if (kestrel::platform::is_serial_port("/dev/ttyS8")) GTEST_SKIP() << "/dev/ttyS8 is a serial port here";
    EnvVar com9("KESTREL_COM9", nullptr);
    session_state.BBSKIND = detail::BbsKind::DoorSys;
    SB.LOCAL = 0;
    SB.BAUD = "38400";
    session_state.COMPORT = 9;
    auto e = run(detail::open_serial_port);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
    EXPECT_FALSE(detail::line().is_open());
    EXPECT_TRUE(on_screen("The caller's line is not set (--line or KESTREL_COM9), and")) << screen_text();
}

TEST_F(CallerLine, ALineThatDoesNotOpenIsRefusedWithItsSetting) {
    const std::string missing = dir.path() + "/ttyX";
    EnvVar com2("KESTREL_COM2", missing.c_str());
    SB.LOCAL = 0;
    SB.BAUD = "38400";
    session_state.COMPORT = 2;
    session_state.BBSKIND = detail::BbsKind::PCBoard;
    auto e = run(detail::open_serial_port);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
    EXPECT_EQ(e.code, 0);  // a refusal, not a failure
    EXPECT_TRUE(on_screen("Caller's line: " + missing + " (from KESTREL_COM2)")) << screen_text();
    EXPECT_EQ(dir.read("KESTREL.ERR"), "Test Door start-up refused: The caller's line cannot be opened: " + missing +
                                           ": No such file or directory ON 03-14-1994 AT 12:00\r\n");
}

// The name is the PROGNAME set by StepTest. The reason for the refusal is left out, as that is for
// the sysop's screen only.
const std::string Notice = "\r\nTest Door is not available now. The sysop has been told.\r\n";

// No step has opened the line and no drop file has been read, so the refusal has to find the line
// through KESTREL_COM1 by itself.
TEST_F(CallerLine, ARefusedCallerHearsOneLineOnTheLineTheSysopSet) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    auto e = run([] { detail::startup_stop({"Environment variable: KESTREL, missing. See DOCS"}); });
    EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
    EXPECT_TRUE(on_screen("Environment variable: KESTREL, missing. See DOCS"));
    detail::tell_caller_refused();  // told once only
    // Compares the whole of what arrived, so a second notice from the call above would fail here.
    EXPECT_EQ(received(), Notice);
}

// The BBS clears the screen once the door ends: the notice stays until the
// caller presses a key, for RefusalWait seconds at most.
TEST_F(CallerLine, ARefusedCallerHasTimeToReadTheNotice) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    double start = clock.now();
    run([] { detail::startup_stop({"Any reason"}); });
    EXPECT_DOUBLE_EQ(clock.now() - start, detail::RefusalWait);
    EXPECT_EQ(received(), Notice);
    detail::reset_all();
    SB.PROGNAME = "Test Door";

    ASSERT_EQ(::send(far, "\r", 1, 0), 1);  // a key ends the wait at once
    start = clock.now();
    run([] { detail::startup_stop({"Any reason"}); });
    EXPECT_DOUBLE_EQ(clock.now() - start, 0.0);
    EXPECT_EQ(received(), Notice);
}

TEST_F(CallerLine, ARefusalAfterTheLineIsOpenUsesIt) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    SB.LOCAL = 0;
    SB.BAUD = "38400";
    session_state.COMPORT = 1;
    session_state.DROPREAD = true;
    detail::open_serial_port();
    ASSERT_TRUE(detail::line().is_open());
    run([] { detail::startup_stop({"The other reason"}); });
    // An exact match also shows that opening the line sent the caller nothing of its own.
    EXPECT_EQ(received(), Notice);
}

// Once a DOOR32.SYS is read, the socket it names is the caller's line, also
// for the notice of a refusal that comes before the line is opened.
TEST_F(CallerLine, ARefusalAfterTheDropFileUsesItsSocket) {
    EnvVar com1("KESTREL_COM1", nullptr);
    ASSERT_EQ(fcntl(near, F_SETFD, 0), 0);  // handed over by the BBS: open across its exec
    dir.write("DOOR32.SYS",
              "2\r\n" + std::to_string(near) + "\r\n38400\r\nBBS\r\n5\r\nADA\r\nADA\r\n20\r\n30\r\n1\r\n2\r\n");
    session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
    auto e = run([] {
        detail::read_text_drop_file(detail::door32_format());
        detail::startup_stop({"Any reason"});
    });
    EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
    // After the telnet options the socket of a BBS that speaks telnet gets.
    const std::string got = received();
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), Notice.size())), Notice) << got;
}

TEST_F(CallerLine, ALocalCallerIsToldNothingOnTheLine) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    SB.LOCAL = 1;
    // With the drop file marked as read, LOCAL counts. The line named above would work, yet it
    // must not even be opened.
    session_state.DROPREAD = true;
    run([] { detail::startup_stop({"Any reason"}); });
    EXPECT_FALSE(detail::line().is_open());
    EXPECT_EQ(received(), "");
}

}  // namespace
