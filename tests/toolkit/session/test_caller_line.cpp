// Which line the caller is on, what the sysop is told when it does not open,
// and the one line a refused caller gets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "io.h"
#include "kestrel/kestrel.h"
#include "platform/serial_probe.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "session_fixture.h"
#include "state.h"

using kestrel::SB;
using kestrel::detail::session_state;
namespace detail = kestrel::detail;
using sessiontest::EnvVar;

namespace {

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
        detail::reset_all();
        ::close(near);
        ::close(far);
    }

    // What the caller has received, without waiting.
    std::string received() {
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = ::recv(far, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }

    int near = -1, far = -1;
    std::string near_spec;
};

TEST_F(CallerLine, TheDropFileAndTheSettingsNameTheLine) {
    struct Case {
        const char* name;
        int comport, socket;
        const char *com1, *com2, *com4;
        detail::CallerLine expected;
    };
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
    for (const auto& k : cases) {
        EnvVar com1("KESTREL_COM1", k.com1), com2("KESTREL_COM2", k.com2), com4("KESTREL_COM4", k.com4);
        session_state.COMPORT = static_cast<int16_t>(k.comport);
        session_state.LINESOCKET = k.socket;
        session_state.DROPNAME = "DOOR32.SYS";
        auto got = detail::caller_line();
        EXPECT_EQ(got.form, k.expected.form) << k.name;
        EXPECT_EQ(got.named_by, k.expected.named_by) << k.name;
        EXPECT_EQ(got.fallback, k.expected.fallback) << k.name;
    }
}

// The socket of a DOOR32.SYS of comm type 2 carries the telnet protocol.
TEST_F(CallerLine, Door32TelnetSocketIsATelnetLine) {
    EnvVar com1("KESTREL_COM1", nullptr);
    dir.write("DOOR32.SYS", "2\r\n7\r\n115200\r\nSynchronet 3.20\r\n5\r\nADA\r\nADA\r\n20\r\n30\r\n1\r\n2\r\n");
    session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
    detail::read_text_drop_file(detail::door32_format());
    EXPECT_EQ(detail::caller_line().form, "telnet:fd:7");
    EXPECT_EQ(detail::caller_line().named_by, "DOOR32.SYS line 2");
    EXPECT_EQ(SB.CONNECT, "115200");
    EXPECT_EQ(SB.BBSSHORT, "Synchronet");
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

TEST_F(CallerLine, ALineThatDoesNotOpenIsNamedWithItsSetting) {
    const std::string missing = dir.path() + "/ttyX";
    EnvVar com2("KESTREL_COM2", missing.c_str());
    SB.LOCAL = 0;
    SB.BAUD = "38400";
    session_state.COMPORT = 2;
    session_state.BBSKIND = detail::BbsKind::PCBoard;
    auto e = run(detail::open_serial_port);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, kestrel::fail::DeviceUnavailable);
    EXPECT_TRUE(on_screen("DP08: Device unavailable"));
    EXPECT_TRUE(on_screen("DP15: Error in COM port opening sequences."));
    EXPECT_TRUE(on_screen("Caller's line: " + missing + " (from KESTREL_COM2)")) << screen_text();
    EXPECT_TRUE(on_screen(missing + ": No such file or directory"));
}

const std::string Notice = "\r\nTest Door is not available now. The sysop has been told.\r\n";

TEST_F(CallerLine, ARefusedCallerHearsOneLineOnTheLineTheSysopSet) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    auto e = run([] { detail::startup_stop({"Environment variable: KESTREL, missing. See DOCS"}); });
    EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
    EXPECT_TRUE(on_screen("Environment variable: KESTREL, missing. See DOCS"));
    detail::tell_caller_refused();  // told once only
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
    EXPECT_EQ(received(), Notice);
}

TEST_F(CallerLine, ALocalCallerIsToldNothingOnTheLine) {
    EnvVar com1("KESTREL_COM1", near_spec.c_str());
    SB.LOCAL = 1;
    session_state.DROPREAD = true;
    run([] { detail::startup_stop({"Any reason"}); });
    EXPECT_FALSE(detail::line().is_open());
    EXPECT_EQ(received(), "");
}

}  // namespace
