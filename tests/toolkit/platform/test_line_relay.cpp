#include "platform/line_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/batch.h"
#include "platform/serial_line.h"
#include "support/fixtures.h"

namespace kestrel::platform {
namespace {

using namespace std::string_literals;
using testsupport::ScratchDir;

const std::string WILL_BINARY = "\xff\xfb\x00"s;
const std::string DO_BINARY = "\xff\xfd\x00"s;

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

// A program run on a telnet line: the caller's end is far.
class Relayed : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        near = sv[0];
        far = sv[1];
        line.open("telnet:fd:" + std::to_string(near), {});
        line.flush();
        take(far);  // the opening offers
    }
    void TearDown() override {
        if (line.is_open()) line.close_keep_dtr();
        ::close(near);
        if (far >= 0) ::close(far);
    }
    BatchResult run(const std::string& script, const std::string& command = "sh PROG.SH") {
        dir.write("PROG.SH", script);
        LineRelay relay(line);
        BatchContext ctx;
        ctx.in_fd = ctx.out_fd = relay.program_fd();
        ctx.relay = &relay;
        return run_batch({command}, ctx);
    }
    ScratchDir dir;
    SerialLine line;
    int near = -1;
    int far = -1;
};

TEST_F(Relayed, ProgramGetsTheCallersDataAndSendsThroughTheTelnetLayer) {
    // The caller agrees to binary, sends a doubled 255, a CR NUL and a
    // telnet command in the middle of its data.
    give(far, DO_BINARY + WILL_BINARY + "a\xff\xff" "b\r\0c"s + "\xff\xfb\x1f" "d");
    auto result = run("head -c 7 > GOT; printf 'Z\\377\\r\\000\\n'; exit 4\n");
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("GOT"), "a\xff" "b\r\0cd"s) << "binary data as the caller sent it, the command taken out";
    line.flush();
    EXPECT_EQ(take(far), WILL_BINARY + DO_BINARY + "\xff\xfe\x1f"s + "Z\xff\xff\r\0\n"s)
        << "binary asked for, the window size refused, byte 255 doubled";

    // The door reads keys again afterwards.
    give(far, "y\r\0"s);
    std::string keys;
    line.take_input(keys, 100);
    EXPECT_EQ(keys, "y\r");
}

TEST_F(Relayed, WithoutBinaryACarriageReturnKeepsItsTelnetForm) {
    give(far, "\xff\xfc\x00\xff\xfe\x00"s "a\r\0b\r\n"s);  // binary refused both ways
    run("head -c 5 > GOT; printf 'x\\ry\\r\\n'\n");
    EXPECT_EQ(dir.read("GOT"), "a\rb\r\n");
    line.flush();
    EXPECT_EQ(take(far), WILL_BINARY + DO_BINARY + "x\r\0y\r\n"s);
}

// The caller answers each line the program writes at once, as a transfer's
// two ends do. Whatever the relay reads from the line while it looks at the
// carrier must go on to the program then, not when the next byte comes: the
// program would wait for it, and the caller for the program.
TEST_F(Relayed, CallersAnswerReachesTheProgramAtOnce) {
    give(far, DO_BINARY + WILL_BINARY);
    const int rounds = 50;
    std::thread caller([&] {
        std::string seen;
        char buf[256];
        for (int answered = 0; answered < rounds;) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return;
            ssize_t n = ::read(far, buf, sizeof buf);
            if (n <= 0) return;
            seen.append(buf, static_cast<std::size_t>(n));
            for (auto nl = seen.find('\n'); nl != std::string::npos; nl = seen.find('\n')) {
                seen.erase(0, nl + 1);
                give(far, "next\n");
                ++answered;
            }
        }
    });
    // timeout only ends a relay that got stuck.
    auto result = run("echo go; i=0; while [ $i -lt " + std::to_string(rounds - 1) +
                          " ]; do read x; sleep 0.01; echo $x; i=$((i+1)); done; read x; exit 0\n",
                      "timeout 10 sh PROG.SH");
    caller.join();
    EXPECT_EQ(result.status, 0);
}

TEST_F(Relayed, CallerHangingUpEndsTheProgramsInput) {
    give(far, DO_BINARY + WILL_BINARY);
    ::close(far);
    far = -1;
    auto result = run("cat > GOT; exit 5\n");
    EXPECT_EQ(result.status, 5) << "the program saw the end of its input and ended";
    EXPECT_TRUE(line.lost());
}

}  // namespace
}  // namespace kestrel::platform
