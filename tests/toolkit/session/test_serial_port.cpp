/*
 * Checks how open_serial_port() turns the session's COM number and speed into an open line, with a
 * pseudo-terminal in place of a real port. The fixture holds the master end, and tests pass the
 * slave's path through KESTREL_COM1. remote() sets the fields that the open relies on; the outcome
 * shows in detail::line() and SB.MODEMOUT, or in the refusal that run() reports.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/state.h"
#include "door/run_door.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session_fixture.h"

using kestrel::SB;
using kestrel::detail::Site;
using kestrel::detail::session_state;
namespace detail = kestrel::detail;

namespace {

using sessiontest::EnvVar;

class SerialPort : public sessiontest::StepTest {
protected:
    SerialPort() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt() and unlockpt(). If a step fails, the path
        // stays empty, which the flow control test asserts against.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~SerialPort() override {
        // The toolkit's state is reset while the master still exists, since closing the master
        // hangs up the slave.
        detail::reset_all();
        if (master >= 0) ::close(master);
    }

    void remote(const std::string& speed, int port = 1) {
        SB.LOCAL = 0;
        SB.BAUD = speed;
        session_state.COMPORT = static_cast<int16_t>(port);
    }

    // Terminal settings belong to the device and not to a descriptor, so a second open of the
    // slave shows what the toolkit set on its own.
    termios slave_settings() {
        termios t{};
        int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        tcgetattr(fd, &t);
        ::close(fd);
        return t;
    }

    int master = -1;
    std::string slave;
};

TEST_F(SerialPort, LocalSessionOpensNothing) {
    SB.LOCAL = 1;
    // A valid port is given on purpose: it must be LOCAL, and not a missing port, that keeps the
    // line closed.
    session_state.COMPORT = 1;
    detail::open_serial_port();
    EXPECT_FALSE(detail::line().is_open());
    EXPECT_EQ(SB.MODEMOUT, 0);
}

// A pty keeps 8 data bits without parity whatever is asked, so only the flow
// control of the line settings shows here.
TEST_F(SerialPort, OpensTheLineWithFlowControlOfTheDropFile) {
    ASSERT_FALSE(slave.empty());
    EnvVar com1("KESTREL_COM1", slave.c_str());
    for (bool flow : {false, true}) {
        remote("38400");
        session_state.HARDWAREFLOW = flow;
        detail::open_serial_port();
        ASSERT_TRUE(detail::line().is_open());
        EXPECT_EQ(SB.MODEMOUT, 1);
        EXPECT_EQ((slave_settings().c_cflag & CRTSCTS) != 0, flow);
        // Starts the second pass without a line, so that CRTSCTS is seen on a new open.
        detail::reset_all();
    }
}

TEST_F(SerialPort, PortNames) {
    struct Case {
        int port;
        const char* com1;
        const char* com2;
        // Without a setting, port n is /dev/ttyS(n-1), so port 2 is /dev/ttyS1. A variable that is
        // set but empty falls back to the same default.
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {1, nullptr, nullptr, "/dev/ttyS0"}, {2, nullptr, nullptr, "/dev/ttyS1"},
        {1, "stdio", "fd:5", "stdio"},       {2, "stdio", "fd:5", "fd:5"},
        {2, "stdio", "", "/dev/ttyS1"},
    };
    // clang-format on
    for (const auto& k : cases) {
        EnvVar com1("KESTREL_COM1", k.com1);
        EnvVar com2("KESTREL_COM2", k.com2);
        EXPECT_EQ(detail::com_spec(k.port), k.expected) << k.port;
    }
}

TEST_F(SerialPort, ALineThatCannotBeOpenedIsARefusal) {
    // COM1 leads to a working pty, so the speed cases can fail on their speed alone; COM2 leads to
    // a path that does not exist.
    EnvVar com1("KESTREL_COM1", slave.c_str());
    const std::string missing = dir.path() + "/no-such-port";
    EnvVar com2("KESTREL_COM2", missing.c_str());
    struct Case {
        const char* name;
        const char* speed;
        int port;
        // The speed is quoted with its trailing blank, as SB.BAUD holds it.
        std::string reason;  // in KESTREL.ERR
    };
    // clang-format off
    const Case cases[] = {
        {"speed text no port takes", "Fast ", 1, "PCBOARD.SYS port speed \"Fast \" is no speed a serial port takes"},
        {"speed no port takes", "1234 ", 1, "PCBOARD.SYS port speed \"1234 \" is no speed a serial port takes"},
        {"missing device", "2400 ", 2, "The caller's line cannot be opened: " + missing + ": No such file or directory"},
        {"no port for a remote caller", "2400 ", 0, "No serial port named in PCBOARD.SYS for a remote caller"},
    };
    // clang-format on
    for (const auto& k : cases) {
        remote(k.speed, k.port);
        // Repeated on each pass because of the reset below; the speed and port reasons name this
        // board's drop file.
        session_state.BBSKIND = detail::BbsKind::PCBoard;
        auto e = run(detail::open_serial_port);
        EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused) << k.name;
        EXPECT_EQ(SB.MODEMOUT, 0) << k.name;
        EXPECT_EQ(dir.read("KESTREL.ERR"), "Test Door start-up refused: " + k.reason + " ON 03-14-1994 AT 12:00\r\n");
        detail::reset_all();
        SB.PROGNAME = "Test Door";
        ::unlink((dir.path() + "/KESTREL.ERR").c_str());
    }
}

}  // namespace
