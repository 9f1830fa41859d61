/*
 * Checks how a session keeps time, on a clock the tests move themselves: the time left, the status
 * clock, the warnings for silence, the time limit and the keys that change it. A Clocked starts a
 * session at a chosen time of day; a test then advances the clock, or lets a wait use up scripted
 * time, and calls the toolkit routine under test. Results are read from the shared SB,
 * supervision_state and terminal_state and from the bytes sent to the caller. Calls expected to
 * end the door go through run_block, which returns the exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "supervision/supervision_state.h"
#include "support/harness.h"
#include "terminal/terminal_state.h"

using namespace kestrel;
using detail::terminal_state;
using detail::supervision_state;
using testsupport::pass;
using testsupport::Session;
using testsupport::type;

namespace {

int bells(const std::string& bytes) { return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a')); }

// A session that starts at the given time of day with the status clock shown.
struct Clocked {
    // The clock is set before the terminal starts, so the session begins at that time of day;
    // ALLOWED, in seconds, is set afterwards. The empty OUT_PUT gets the default colours out and
    // take_output drops them, so later output holds only what the test caused.
    explicit Clocked(int hour, int minute, double second, double allowed = 3600) {
        s.clock().set(2026, 12, 20, hour, minute, second);
        s.begin_terminal();
        supervision_state.ALLOWED = allowed;
        OUT_PUT();
        s.take_output();
    }
    Session s;
};

// Of 600 s, 300.5 are spent and 299.5 are left, which counts as 4 minutes: the part minute is
// dropped.
TEST(Supervision, ElapsedTimeCrossesMidnight) {
    Clocked c(23, 58, 0, 600);
    c.s.clock().advance(5 * 60 + 0.5);  // 00:03:00.5
    TIME_R();
    EXPECT_NEAR(SB.ELAPSED, 300.5, 1e-6);
    EXPECT_EQ(SB.MINLEFT, 4);
    EXPECT_EQ(SB.HHMM, "00:04") << "after TIME_R, HHMM holds the time left";
    EXPECT_EQ(supervision_state.CLOCKSHOWN, "00:03");
}

TEST(Supervision, StatusClockShowsTimeLeftAndClock) {
    Clocked c(9, 4, 50, 5400);
    c.s.clock().advance(10);  // 09:05:00
    TIME_R();
    // 5390 of 5400 s are left, 89 minutes and 50 seconds, hence 01:29. String offsets count from 0
    // and screen cells from 1, so offset 61 is column 62.
    auto row = detail::screen().row_text(24);
    EXPECT_EQ(std::string(row.begin() + 61, row.begin() + 66), "01:29");
    EXPECT_EQ(std::string(row.begin() + 73, row.begin() + 78), "09:05");
    EXPECT_EQ(detail::screen().cell(24, 62).attr, 112);
}

TEST(Supervision, ColoursAreResentWhenTheClockChangesInsideALine) {
    Clocked c(12, 0, 59.5);
    c.s.clock().advance(1);
    SB.FORE = 1;
    SB.OUTLINE = "red";
    OUT_PUT();
    SB.OUTLINE = "yellow";
    OUT_PUT();
    std::string out = c.s.take_output();
    EXPECT_NE(out.find("\x1b[0;1;33;40myellow"), std::string::npos) << out;
}

TEST(Supervision, AnswerAfterThreeMinutesOfSilenceHadOneBell) {
    Clocked c(12, 0, 30);
    c.s.run_block([] { IN_PUT(); }, {pass(180), type("x\r")});
    EXPECT_EQ(SB.ANSWER, "X");
    EXPECT_EQ(bells(c.s.take_output()), 1);
    EXPECT_EQ(supervision_state.IDLEWARN, 0);
}

// No key is scripted, so the door waits in silence until the idle limit ends it. The status is
// still Normal; FORCEDEXIT is what tells this end from one the door chose.
TEST(Supervision, FiveMinutesOfSilenceEndTheSession) {
    Clocked c(12, 0, 30);
    int status = c.s.run_block([] { IN_PUT(); });
    EXPECT_EQ(status, exit_status::Normal);
    EXPECT_EQ(supervision_state.FORCEDEXIT, 1);
    std::string out = c.s.caller_text();
    EXPECT_NE(out.find("Keyboard Time Expired!"), std::string::npos);
    EXPECT_NE(out.find("Thank you for using Test Door !"), std::string::npos);
    EXPECT_EQ(bells(c.s.caller_output()), 4) << "three warnings and the expiry line";
    EXPECT_GT(c.s.elapsed(), 300);
    EXPECT_LT(c.s.elapsed(), 370);
}

TEST(Supervision, TimeLimitMessagesInTurn) {
    Clocked c(12, 0, 30, 360);
    auto check_after = [&](double seconds) {
        c.s.clock().advance(seconds);
        GETTIME();
        // Counts as a key pressed just now. The four checks add up to 330 s, so without this the
        // five-minute limit on silence would come into play as well.
        supervision_state.LASTKEYTIME = c.s.clock().now();
        CHK_TIME();
    };
    check_after(30);  // 12:01:00, 330 s left
    EXPECT_EQ(supervision_state.WARNLEVEL, 2);
    EXPECT_EQ(terminal_state.PENDINGMSG, "CAUTION: Auto Disconnect in (FIVE) minutes!");
    terminal_state.MSGPENDING = 0;
    check_after(180);  // 12:04:00, 150 s left
    EXPECT_EQ(supervision_state.WARNLEVEL, 3);
    terminal_state.MSGPENDING = 0;
    c.s.take_output();
    check_after(60);  // 90 s left: shown at once
    EXPECT_EQ(supervision_state.WARNLEVEL, 4);
    EXPECT_NE(c.s.caller_text().find("CAUTION: Auto Disconnect in (ONE) minute!"), std::string::npos);
    // Only 30 of the 360 s are left at this check, and that already ends the door, so it has to
    // run inside run_block.
    int status = c.s.run_block([&] { check_after(60); });
    EXPECT_EQ(status, exit_status::Normal);
    EXPECT_EQ(supervision_state.FORCEDEXIT, 1);
    EXPECT_NE(c.s.caller_text().find("Time Limit Exceeded."), std::string::npos);
}

// 358.5 s are left, just under six minutes, and the level goes straight to 2.
TEST(Supervision, SixMinutesGiveTheFiveMinuteCautionAtTheFirstCheck) {
    Clocked c(12, 0, 59, 360);
    c.s.clock().advance(1.5);
    GETTIME();
    supervision_state.LASTKEYTIME = c.s.clock().now();
    CHK_TIME();
    EXPECT_EQ(supervision_state.WARNLEVEL, 2);
}

// Each UP_KEY adds 300 s, so two take 420 to 1020. Near the top, 86200 + 300 would pass a day, so
// the time left (ALLOWED less ELAPSED plus CREDIT) stops at 86400.
TEST(Supervision, ArrowKeysChangeTheAllowance) {
    Clocked c(12, 0, 0, 420);
    UP_KEY();
    UP_KEY();
    EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, 1020);
    EXPECT_EQ(supervision_state.WARNLEVEL, 1);
    supervision_state.ALLOWED = 420;
    DN_KEY();
    EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, 300) << "seven minutes less five is capped at five";
    supervision_state.ALLOWED = 86200;
    UP_KEY();
    EXPECT_DOUBLE_EQ(supervision_state.ALLOWED - SB.ELAPSED + supervision_state.CREDIT, 86400);
}

TEST(Supervision, DelayKeepsSysopKeysAlive) {
    Clocked c(12, 0, 0);
    detail::push_local_key("q");
    double before = c.s.clock().now();
    // The delay is counted in tenths of a second, so 4 waits 0.4 s.
    SB.DELAY = 4;
    DELAY_TIME(SB.DELAY);
    EXPECT_NEAR(c.s.clock().now() - before, 0.4, 1e-6);
    EXPECT_EQ(terminal_state.KEYBUF, "q");

    before = c.s.clock().now();
    DELAY_TIME(5);
    EXPECT_NEAR(c.s.clock().now() - before, 0.5, 1e-6) << "a constant";
    before = c.s.clock().now();
    DELAY_TIME(-3);
    EXPECT_NEAR(c.s.clock().now() - before, 0, 1e-6) << "no wait for less than nothing";
}

}  // namespace
