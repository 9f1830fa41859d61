// A program on the caller's line through the door's relay (through the
// telnet layer on a telnet line), and the line settling afterwards. Real
// programs, real time.
#include "platform/line_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/batch.h"
#include "platform/clock.h"
#include "platform/serial_line.h"
#include "support/fixtures.h"
#include "support/line_pair.h"

namespace kestrel::platform {
namespace {

using namespace std::string_literals;
using testsupport::OpenLine;
using testsupport::ScratchDir;

const std::string WILL_BINARY = "\xff\xfb\x00"s;
const std::string DO_BINARY = "\xff\xfd\x00"s;

double now() { return clock().now(); }

// What reaches the caller until it has been quiet for 0.2 s.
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

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

class Relay : public ::testing::Test {
protected:
    RelayResult run(std::vector<std::string> argv) {
        RelayRun r = relay;
        r.argv = std::move(argv);
        r.line = &line.serial;
        return run_relayed(r);
    }

    OpenLine line;
    RelayRun relay;
};

TEST_F(Relay, BytesGoBothWays) {
    give(line.far, "abcd");
    RelayResult r = run(sh("head -c 4 | tr a-z A-Z; printf 'x\\377y'"));
    EXPECT_EQ(r.end, RelayEnd::Exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(take(line.far), "ABCDx\xffy");
    EXPECT_EQ(r.from_caller, 4u);
    EXPECT_EQ(r.to_caller, 7u);
}

// A caller that reads slowly still gets everything the program wrote
// before it ended.
TEST_F(Relay, EveryLastByteReachesTheLine) {
    std::size_t got = 0;
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        got = take(line.far).size();
    });
    RelayResult r = run(sh("head -c 3000000 /dev/zero | tr '\\0' x"));
    caller.join();
    EXPECT_EQ(r.end, RelayEnd::Exited);
    EXPECT_EQ(got, 3000000u);
}

TEST_F(Relay, ProgramHasNothingOfTheDoorButItsThreeDescriptors) {
    // ls lists the waiting shell's descriptors: no pipe, whose ends the shell
    // would hold a moment, and not its own, which include the listing's.
    RelayResult r = run(sh("ls /proc/$$/fd; exit $?"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(take(line.far), "0\n1\n2\n") << "not the caller's line (" << line.near << "), not the door's files";
}

TEST_F(Relay, ReportsArePiecesOfStandardError) {
    std::vector<std::string> reports;
    relay.report = [&](const std::string& piece) { reports.push_back(piece); };
    run(sh("printf 'Sending: A\\nBytes: 1/ 2\\rBytes: 2/ 2\\r\\n  done' >&2"));
    EXPECT_EQ(reports, (std::vector<std::string>{"Sending: A", "Bytes: 1/ 2", "Bytes: 2/ 2", "done"}));
}

TEST_F(Relay, ProgramThatCannotStart) { EXPECT_EQ(run({"no-such-program-kestrel"}).end, RelayEnd::NotStarted); }

// A program that would run for a minute is ended by the door.
TEST(RelayStops, ProgramsThatWouldRunOn) {
    struct Case {
        const char* name;
        std::string script;
        RelayEnd end;
        std::string caller_gets;  // what the program still sends on its way out
    };
    const Case cases[] = {
        {"the caller hangs up", "sleep 60", RelayEnd::CallerGone, ""},
        {"the door is told to end, the program ignores SIGTERM", "trap '' TERM; sleep 60", RelayEnd::CallerGone, ""},
        {"the caller's time is up: the program's cancel goes out", "trap 'printf CANCEL; exit 3' TERM; sleep 60 & wait",
         RelayEnd::TimeUp, "CANCEL"},
        {"a received file too large", "trap 'printf STOP; exit 4' TERM; sleep 60 & wait", RelayEnd::Stopped, "STOP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLine line;
        int watched[2];
        ASSERT_EQ(pipe(watched), 0);
        RelayRun r;
        r.argv = sh(c.script);
        r.line = &line.serial;
        const double start = now();
        std::thread caller;
        switch (c.end) {
        case RelayEnd::CallerGone:
            if (c.script.rfind("trap", 0) == 0) {
                r.caller_gone = [&] { return now() > start + 0.3; };
            } else {
                caller = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    line.hang_up();
                });
            }
            break;
        case RelayEnd::TimeUp: r.deadline = start + 0.3; break;
        default:
            r.watch_fd = watched[0];
            r.stop = [&] { return now() > start + 0.3; };
            caller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(350));
                (void)!::write(watched[1], "x", 1);
            });
            break;
        }
        RelayResult got = run_relayed(r);
        if (caller.joinable()) caller.join();
        EXPECT_EQ(got.end, c.end);
        EXPECT_LT(now() - start, 3.0) << "ended by the door, not by the program's minute";
        if (!c.caller_gets.empty()) {
            EXPECT_EQ(take(line.far), c.caller_gets);
        }
        ::close(watched[0]);
        ::close(watched[1]);
    }
}

// A program run on a telnet line: the caller's end is far.
class Relayed : public ::testing::Test {
protected:
    void SetUp() override { take(line.far); }  // the opening offers
    BatchResult run(const std::string& script, const std::string& command = "sh PROG.SH") {
        dir.write("PROG.SH", script);
        TransferMode mode(line.serial);
        BatchContext ctx;
        ctx.relay.line = &line.serial;
        return run_batch({command}, ctx);
    }
    ScratchDir dir;
    OpenLine line{true};
};

TEST_F(Relayed, ProgramGetsTheCallersDataAndSendsThroughTheTelnetLayer) {
    // The caller agrees to binary, sends a doubled 255, a CR NUL and a
    // telnet command in the middle of its data.
    give(line.far, DO_BINARY + WILL_BINARY +
                       "a\xff\xff"
                       "b\r\0c"s +
                       "\xff\xfb\x18"
                       "d");
    auto result = run("head -c 7 > GOT; printf 'Z\\377\\r\\000\\n'; exit 4\n");
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("GOT"),
              "a\xff"
              "b\r\0cd"s)
        << "binary data as the caller sent it, the command taken out";
    ASSERT_TRUE(line.serial.flush().ok());
    EXPECT_EQ(take(line.far), WILL_BINARY + DO_BINARY + "\xff\xfe\x18"s + "Z\xff\xff\r\0\n"s)
        << "binary asked for, the terminal type refused, byte 255 doubled";

    // The door reads keys again afterwards.
    give(line.far, "y\r\0"s);
    std::string keys;
    line.serial.take_input(keys, 100);
    EXPECT_EQ(keys, "y\r");
}

TEST_F(Relayed, WithoutBinaryACarriageReturnKeepsItsTelnetForm) {
    give(line.far,
         "\xff\xfc\x00\xff\xfe\x00"s
         "a\r\0b\r\n"s);  // binary refused both ways
    run("head -c 5 > GOT; printf 'x\\ry\\r\\n'\n");
    EXPECT_EQ(dir.read("GOT"), "a\rb\r\n");
    ASSERT_TRUE(line.serial.flush().ok());
    EXPECT_EQ(take(line.far), WILL_BINARY + DO_BINARY + "x\r\0y\r\n"s);
}

// The caller answers each line the program writes at once, as a transfer's
// two ends do. Whatever the relay reads from the line while it looks at the
// carrier must go on to the program then, not when the next byte comes: the
// program would wait for it, and the caller for the program.
TEST_F(Relayed, CallersAnswerReachesTheProgramAtOnce) {
    give(line.far, DO_BINARY + WILL_BINARY);
    const int rounds = 50;
    std::thread caller([&] {
        std::string seen;
        char buf[256];
        for (int answered = 0; answered < rounds;) {
            pollfd p{line.far, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return;
            ssize_t n = ::read(line.far, buf, sizeof buf);
            if (n <= 0) return;
            seen.append(buf, static_cast<std::size_t>(n));
            for (auto nl = seen.find('\n'); nl != std::string::npos; nl = seen.find('\n')) {
                seen.erase(0, nl + 1);
                give(line.far, "next\n");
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

TEST_F(Relayed, CallerHangingUpEndsTheProgram) {
    give(line.far, DO_BINARY + WILL_BINARY);
    line.hang_up();
    const double start = now();
    auto result = run("cat > GOT; sleep 60\n");
    EXPECT_EQ(result.end, RelayEnd::CallerGone);
    EXPECT_LT(now() - start, 3.0);
    EXPECT_TRUE(line.serial.lost());
}

TEST(Settle, DropsInputUntilTheLineIsQuiet) {
    OpenLine line;
    std::atomic<double> last_junk{0};
    std::thread caller([&] {
        for (int i = 0; i < 3; ++i) {
            last_junk = now();
            give(line.far, "junk");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    Settled s = settle(line.serial, 0.3, 5);
    const double ended = now();
    caller.join();
    EXPECT_EQ(s.dropped, 12u);
    EXPECT_FALSE(s.line_dead);
    EXPECT_GE(ended - last_junk, 0.3) << "quiet only after the last junk";
    EXPECT_FALSE(line.serial.has_input()) << "nothing left for the door to read";
}

TEST(Settle, GivesUpOnALineThatNeverQuietens) {
    OpenLine line;
    bool done = false;
    std::thread caller([&] {
        while (!done) {
            (void)!::write(line.far, "x", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const double start = now();
    Settled s = settle(line.serial, 0.3, 0.8);
    const double took = now() - start;
    done = true;
    caller.join();
    EXPECT_GT(s.dropped, 0u);
    EXPECT_LT(took, 2.0);
}

TEST(Settle, NoticesADeadLine) {
    OpenLine line;
    line.hang_up();
    EXPECT_TRUE(settle(line.serial, 0.3, 3).line_dead);
}

}  // namespace
}  // namespace kestrel::platform
