#include "platform/serial_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/wait.h"

namespace kestrel::platform {
namespace {

using namespace std::string_literals;
using Kind = LineName::Kind;

TEST(LineNames, Forms) {
    struct Case {
        const char* text;
        bool valid;
        Kind kind = Kind::Device;
        bool telnet = false;
        int fd = -1;
        const char* host = "";
        const char* port = "";
    };
    const Case cases[] = {
        {"stdio", true, Kind::Stdio},
        {"STDIO", true, Kind::Stdio},
        {"telnet:stdio", true, Kind::Stdio, true},
        {"fd:5", true, Kind::Fd, false, 5},
        {"Telnet:FD:3", true, Kind::Fd, true, 3},
        {"tcp:127.0.0.1:2323", true, Kind::Tcp, false, -1, "127.0.0.1", "2323"},
        {"telnet:tcp:localhost:23", true, Kind::Tcp, true, -1, "localhost", "23"},
        {"tcp:[::1]:4000", true, Kind::Tcp, false, -1, "::1", "4000"},
        {"/dev/ttyS0", true, Kind::Device},
        {"fd:", false},
        {"fd:-1", false},
        {"fd:99999", false},
        {"fd:3x", false},
        {"tcp:host", false},
        {"tcp::23", false},
        {"tcp:host:0", false},
        {"tcp:host:65536", false},
        {"tcp:host:http", false},
        {"telnet:/dev/ttyS0", false},
        {"telnet:", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto name = read_line_name(c.text);
        ASSERT_EQ(name.has_value(), c.valid) << c.text;
        if (!name) continue;
        EXPECT_EQ(name->kind, c.kind) << c.text;
        EXPECT_EQ(name->telnet, c.telnet) << c.text;
        EXPECT_EQ(name->fd, c.fd) << c.text;
        EXPECT_EQ(name->host, c.host) << c.text;
        EXPECT_EQ(name->port, c.port) << c.text;
        EXPECT_EQ(name->path, c.kind == Kind::Device ? c.text : "") << c.text;
    }
}

// Reads what the far end has within a short while.
std::string take(int fd) {
    std::string got;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void give(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string read_all(SerialLine& line) {
    std::string got;
    for (int b = line.read_byte(); b >= 0; b = line.read_byte()) got += static_cast<char>(b);
    return got;
}

class SocketLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        if (line.is_open()) line.close_keep_dtr();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int& near() { return fds[0]; }
    int& far() { return fds[1]; }
    int fds[2] = {-1, -1};
    SerialLine line;
};

TEST_F(SocketLine, TelnetLineSpeaksTheProtocolAndLeavesTheCallersBytes) {
    ASSERT_TRUE(line.open("telnet:fd:" + std::to_string(near()), {}).ok());
    line.write(
        "A\xff"
        "B\r\n");
    ASSERT_TRUE(line.flush().ok());
    EXPECT_EQ(take(far()),
              "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f"
              "A\xff\xff"
              "B\r\n")
        << "offers first, then the text";

    give(far(),
         "\xff\xfd\x01\xff\xfd\x03"
         "x\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
         "y\r\0"s
         "\xff\xfd\x18");
    EXPECT_EQ(read_all(line), "xy\r");
    ASSERT_TRUE(line.flush().ok());
    EXPECT_EQ(take(far()), "\xff\xfc\x18") << "the terminal type is refused, our offers' answers are not answered";
}

TEST_F(SocketLine, PlainSocketLineIsLeftAlone) {
    ASSERT_TRUE(line.open("fd:" + std::to_string(near()), {}).ok());
    EXPECT_EQ(line.telnet(), nullptr);
    line.write(
        "A\xff"
        "B");
    ASSERT_TRUE(line.flush().ok());
    EXPECT_EQ(take(far()),
              "A\xff"
              "B");
    give(far(), "\xff\xfd\x01");
    EXPECT_EQ(read_all(line), "\xff\xfd\x01");
}

// Text goes out as UTF-8 and keys come back as the page's bytes, through the
// telnet layer too; binary (a transfer) leaves every byte alone.
TEST(Utf8Line, TextConvertedBinaryUntouched) {
    for (const char* form : {"fd:", "telnet:fd:"}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SerialLine line;
        ASSERT_TRUE(line.open(form + std::to_string(fds[0]), {}).ok());
        const bool telnet = line.telnet() != nullptr;
        if (telnet) {
            ASSERT_TRUE(line.flush().ok());
            take(fds[1]);
        }
        line.set_charset(Charset::Utf8);
        line.write("\xC9\xCD\r\n");
        ASSERT_TRUE(line.flush().ok());
        EXPECT_EQ(take(fds[1]), "╔═\r\n") << form;
        give(fds[1], "\xC3");
        EXPECT_EQ(read_all(line), "") << "half a character waits for the rest";
        give(fds[1],
             "\xA9"
             "x\r");
        EXPECT_EQ(read_all(line), "\x82x\r") << form;

        line.set_binary(true);
        line.write("\xC9\x01");
        ASSERT_TRUE(line.flush().ok());
        EXPECT_EQ(take(fds[1]), "\xC9\x01") << form;
        give(fds[1], "\xC3\xA9\x90");
        EXPECT_EQ(read_all(line), "\xC3\xA9\x90") << form;
        line.set_binary(false);
        line.close_keep_dtr();
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(SocketLineEnd, CallerClosingIsACarrierLoss) {
    for (const char* form : {"fd:", "telnet:fd:"}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SerialLine line;
        ASSERT_TRUE(line.open(form + std::to_string(fds[0]), {}).ok());
        EXPECT_TRUE(line.carrier()) << form;
        ::close(fds[1]);
        line.recheck();
        EXPECT_FALSE(line.carrier()) << form;
        line.close_keep_dtr();
        ::close(fds[0]);
    }
}

// A wait's revents count as a look at the line: what it saw come is held
// at once, and a hang-up it saw is a lost carrier however fresh the last look.
TEST(SocketLineEnd, WhatAWaitSawIsALook) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SerialLine line;
    ASSERT_TRUE(line.open("fd:" + std::to_string(fds[0]), {}).ok());
    EXPECT_TRUE(line.carrier());
    pollfd p{fds[0], POLLIN, 0};
    give(fds[1], "k");
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    line.waited(p.revents);
    EXPECT_TRUE(line.input_held());
    EXPECT_EQ(line.read_byte(), 'k');
    ::close(fds[1]);
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    line.waited(p.revents);
    EXPECT_FALSE(line.carrier());
    line.close_keep_dtr();
    ::close(fds[0]);
}

// Output queued while the line takes it a little at a time: every byte
// arrives once and in order, however the writes and the appends interleave.
TEST_F(SocketLine, OutputTakenInPiecesArrivesWholeAndInOrder) {
    int small = 4096;
    setsockopt(near(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(line.open("fd:" + std::to_string(near()), {}).ok());
    std::string sent, got;
    char buf[3000];
    auto take_some = [&] {
        ssize_t n = ::recv(far(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    };
    for (int i = 0; i < 400; ++i) {
        std::string piece(static_cast<std::size_t>(1 + i * 37 % 5000), static_cast<char>('a' + i % 26));
        piece += std::to_string(i);
        sent += piece;
        line.write(piece);
        line.write_some();
        if (i % 3 == 0) take_some();
    }
    while (line.pending_output() > 0) {
        line.write_some();
        take_some();
    }
    got += take(far());
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// A line that takes nothing while a hang-up signal comes: the wait of the
// stalled write serves the signal's source, which marks the line lost, and
// the write gives up at once instead of failing as a device time-out.
TEST_F(SocketLine, HangUpEndsAStalledWrite) {
    int small = 4096;
    setsockopt(near(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(line.open("fd:" + std::to_string(near()), {}).ok());
    int signal_pipe[2];
    ASSERT_EQ(pipe(signal_pipe), 0);
    int source = add_background_source({signal_pipe[0], POLLIN, [&](short) { line.mark_lost(); }});
    give(signal_pipe[1], "!");
    line.write(std::string(1 << 20, 'x'));
    EXPECT_TRUE(line.flush().ok()) << "a hang-up is no time-out";
    EXPECT_FALSE(line.carrier());
    EXPECT_EQ(line.pending_output(), 0u);
    remove_background_source(source);
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
}

class Listener {
public:
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd;
    int port = 0;
};

TEST(ConnectBack, ConnectsToThePortTheBbsOpened) {
    struct Case {
        const char* prefix;
        std::string first;  // what the BBS's end reads first
    };
    // clang-format off
    const Case cases[] = {{"tcp:", "A\xff"}, {"telnet:tcp:", "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f" "A\xff\xff"}};
    // clang-format on
    for (const auto& c : cases) {
        Listener bbs;
        ASSERT_EQ(::listen(bbs.fd, 1), 0);
        SerialLine line;
        ASSERT_TRUE(line.open(std::string(c.prefix) + "127.0.0.1:" + std::to_string(bbs.port), {}).ok());
        int caller = ::accept(bbs.fd, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        line.write("A\xff");
        ASSERT_TRUE(line.flush().ok());
        EXPECT_EQ(take(caller), c.first) << c.prefix;
        give(caller, "ok");
        EXPECT_EQ(read_all(line), "ok") << c.prefix;
        ::close(caller);
        line.recheck();
        EXPECT_FALSE(line.carrier()) << c.prefix;
        line.close_keep_dtr();
    }
}

TEST(ConnectBack, NothingListeningFailsToOpen) {
    Listener bound_only;  // bound but not listening: the connection is refused
    SerialLine line;
    Status opened = line.open("tcp:127.0.0.1:" + std::to_string(bound_only.port), {});
    ASSERT_FALSE(opened.ok()) << "opened";
    EXPECT_EQ(opened.error().kind, Error::Kind::Unavailable);
    EXPECT_NE(opened.error().detail.find("refused"), std::string::npos) << opened.error().detail;
    for (const char* bad : {"tcp:no-port", "telnet:/dev/null", "fd:999999"}) {
        opened = line.open(bad, {});
        ASSERT_FALSE(opened.ok()) << bad << " opened";
        EXPECT_EQ(opened.error().kind, Error::Kind::Unavailable) << bad;
    }
}

// A waiter whose time runs out at once: the manual clock jumps to the deadline.
class TimeRunsOut final : public Waiter {
public:
    explicit TimeRunsOut(ManualClock& clock) : clock_(clock) {}
    int wait(std::vector<pollfd>& fds, double deadline) override {
        for (auto& p : fds) p.revents = 0;
        if (deadline > clock_.now()) clock_.advance(deadline - clock_.now());
        return 0;
    }

private:
    ManualClock& clock_;
};

TEST_F(SocketLine, ALineThatTakesNothingTimesOutWithTheRestQueued) {
    int small = 4096;
    setsockopt(near(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(line.open("fd:" + std::to_string(near()), {}).ok());
    ManualClock manual;
    TimeRunsOut out(manual);
    set_clock(&manual);
    set_waiter(&out);
    line.write(std::string(1 << 20, 'x'));
    const double start = manual.now();
    Status flushed = line.flush();
    const double took = manual.now() - start;
    set_waiter(nullptr);
    set_clock(nullptr);
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().kind, Error::Kind::TimedOut);
    EXPECT_DOUBLE_EQ(took, SerialLine::WriteTimeout);
    EXPECT_GT(line.pending_output(), 0u) << "the rest stays queued for a retry";
    EXPECT_TRUE(line.carrier());
    line.mark_lost();  // the close does not wait on the deaf line again
}

// The caller's line as a raw pseudo terminal: the door has the slave, a
// thread reads the master as the caller's terminal program would.
class PtyLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        for (int fd : {master, slave}) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        ASSERT_TRUE(line.open("fd:" + std::to_string(slave), {}).ok());
    }
    void TearDown() override {
        stop = true;
        if (reader.joinable()) reader.join();
        line.mark_lost();
        line.close_keep_dtr();
        for (int fd : {master, slave})
            if (fd >= 0) ::close(fd);
    }
    // Reads the caller's side in small pieces, slowly enough that the door's
    // writes wait for room; up to limit bytes, then the caller hangs up.
    void read_slowly(std::size_t limit = std::string::npos) {
        reader = std::thread([this, limit] {
            char buf[1000];
            while (!stop && got.size() < limit) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                if (got.size() % 16 < 8) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (got.size() >= limit) {
                ::close(master);
                master = -1;
            }
        });
    }
    int master = -1, slave = -1;
    SerialLine line;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::string got;
};

// A flush waits in the kernel for room: every byte arrives once and in
// order, and the line is left as the door keeps it, non-blocking.
TEST_F(PtyLine, AFlushThatWaitsForRoomDeliversEveryByte) {
    std::string sent;
    for (int i = 0; sent.size() < (1 << 20); ++i) sent += std::to_string(i) + ' ';
    read_slowly(sent.size());
    line.write(sent);
    ASSERT_TRUE(line.flush().ok());
    EXPECT_EQ(line.pending_output(), 0u);
    reader.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_TRUE(fcntl(slave, F_GETFL) & O_NONBLOCK);
}

// The caller hangs up in the middle of a long write: the line is lost, the
// rest dropped, and the flush is no failure.
TEST_F(PtyLine, AHangUpEndsAWriteThatWaitsForRoom) {
    read_slowly(200000);
    line.write(std::string(1 << 20, 'x'));
    EXPECT_TRUE(line.flush().ok());
    EXPECT_FALSE(line.carrier());
    EXPECT_EQ(line.pending_output(), 0u);
}

// Nobody reads: the write is cut, again and again, until the line has taken
// nothing for WriteTimeout; a hang-up signal's source is served meanwhile.
TEST_F(PtyLine, ADeafLineTimesOutAndAHangUpSignalStillEndsTheWait) {
    line.write(std::string(1 << 20, 'x'));
    Status flushed = line.flush();
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().kind, Error::Kind::TimedOut);
    EXPECT_GT(line.pending_output(), 0u) << "the rest stays queued for a retry";

    int signal_pipe[2];
    ASSERT_EQ(pipe(signal_pipe), 0);
    int source = add_background_source({signal_pipe[0], POLLIN, [&](short) { line.mark_lost(); }});
    std::thread hang_up([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        give(signal_pipe[1], "!");
    });
    EXPECT_TRUE(line.flush().ok()) << "a hang-up is no time-out";
    hang_up.join();
    EXPECT_FALSE(line.carrier());
    EXPECT_EQ(line.pending_output(), 0u);
    remove_background_source(source);
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
}

}  // namespace
}  // namespace kestrel::platform
