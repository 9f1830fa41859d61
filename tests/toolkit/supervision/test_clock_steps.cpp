// Whole sessions while the time of day is set forward or back: no step ends a
// session, and the real limits still come on time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "dropfiles/dropfiles.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/key_decoder.h"
#include "platform/wait.h"
#include "supervision/supervision_state.h"
#include "support/case_name.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using detail::supervision_state;
using testsupport::call;
using testsupport::expect;
using testsupport::key;
using testsupport::pass;
using testsupport::Session;
using testsupport::Step;
using testsupport::type;

namespace {

struct Answer {
    int16_t minutes_left;
    std::string clock_shown;  // the status line's clock
    std::string time_of_day;  // HH:MM of the clock at that moment
};
std::vector<Answer> answers;

// Asks until the caller says BYE, noting the time left and the status clock
// after every answer.
void asking_door() {
    SB.PROGB = "TESTDOOR";
    SB.PROGNAME = "Test Door";
    SB.PROGVER = "1.0";
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    for (;;) {
        SB.OUTLINE = "Name a colour: ";
        IN_PUT();
        auto row = detail::screen().row_text(24);
        std::string shown(row.begin() + 73, row.begin() + 78);
        std::string answer = SB.ANSWER;
        int16_t left = SB.MINLEFT;
        CVTTIME();
        answers.push_back({left, shown, SB.HHMM});
        if (answer == "BYE") EXITG();
    }
}

Step step_clock(double seconds) {
    return call([seconds](Session& s) { s.clock().step(seconds); });
}

struct Outcome {
    int status;
    std::string text;
    double steady_seconds;
};

Outcome run_session(int hour, int minute, int minutes_allowed, std::vector<Step> script) {
    testsupport::ScratchDir dir;
    dropfiles::Caller caller;
    caller.minutes_left = minutes_allowed;
    auto cfg = testsupport::setup_bbs(dir, caller);
    answers.clear();
    Session s;
    s.clock().set(2026, 10, 25, hour, minute, 0);
    int status = s.run(asking_door, {cfg}, std::move(script));
    for (const auto& p : s.problems()) ADD_FAILURE() << p;
    return {status, s.caller_text(), s.elapsed()};
}

struct StepCase {
    const char* name;
    int hour, minute;
    double step;
};

const StepCase step_cases[] = {
    {"summer time ends", 2, 30, -3600},
    {"summer time begins", 1, 30, 3600},
    {"time server steps back a minute", 12, 0, -61},
    {"time server steps forward ten minutes", 12, 0, 600},
    {"set back over midnight", 0, 0, -3600},
    {"set forward over midnight", 23, 50, 3600},
    {"set forward two days", 12, 0, 2 * 86400 + 1800},
    {"set back a day", 12, 0, -86400},
};

class NoStepEndsASession : public ::testing::TestWithParam<StepCase> {};

TEST_P(NoStepEndsASession, AndTheTimeLeftIsTheTimeSpent) {
    const StepCase& c = GetParam();
    Outcome r = run_session(
        c.hour, c.minute, 30,
        {expect("Name a colour: "), pass(20), step_clock(c.step), type("red\r"), expect("Name a colour: "), pass(100),
         type("blue\r"), expect("Name a colour: "), pass(100), type("bye\r")});
    EXPECT_EQ(r.status, exit_status::Normal);
    for (const char* ending : {"Keyboard Time Expired!", "Time Limit Exceeded.", "CAUTION"})
        EXPECT_EQ(r.text.find(ending), std::string::npos) << ending;
    EXPECT_NE(r.text.find("Thank you for using Test Door !"), std::string::npos);
    ASSERT_EQ(answers.size(), 3u);
    // 220 s spent of 30 minutes, whatever the time of day did.
    EXPECT_GE(answers.back().minutes_left, 26);
    EXPECT_LE(answers.back().minutes_left, 29);
    // The status clock shows the time of day as it now is.
    EXPECT_EQ(answers.front().clock_shown, answers.front().time_of_day);
}

INSTANTIATE_TEST_SUITE_P(ClockSteps, NoStepEndsASession, ::testing::ValuesIn(step_cases),
                         testsupport::case_name<StepCase>);

struct LimitCase {
    const char* name;
    int minutes_allowed;
    double step;
    bool typing;  // an answer every 20 s, else silence
    bool held;    // the clock set back by 20 s every 20 s, so its minute never changes
    const char* ending;
    double earliest, latest;  // steady seconds from the start to the door's end
};

// The door's end comes 2.5 s after the message (the closing animation).
const LimitCase limit_cases[] = {
    {"silence after the clock was set back", 30, -3600, false, false, "Keyboard Time Expired!", 300, 365},
    {"silence after the clock was set forward", 30, 3600, false, false, "Keyboard Time Expired!", 300, 365},
    {"silence while the clock is held still", 30, 0, false, true, "Keyboard Time Expired!", 300, 365},
    {"time limit after the clock was set back", 10, -3600, true, false, "Time Limit Exceeded.", 540, 605},
    {"time limit after the clock was set forward", 10, 3600, true, false, "Time Limit Exceeded.", 540, 605},
    {"time limit while the clock is held still", 10, 0, true, true, "Time Limit Exceeded.", 540, 605},
};

class LimitsStillEndASession : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitsStillEndASession, OnTime) {
    const LimitCase& c = GetParam();
    std::vector<Step> script{expect("Name a colour: "), pass(20), step_clock(c.step)};
    for (int i = 0; i < 50 && (c.typing || c.held); ++i) {
        script.push_back(pass(20));
        if (c.held) script.push_back(step_clock(-20));
        if (c.typing) script.push_back(type("red\r"));
    }
    Outcome r = run_session(12, 0, c.minutes_allowed, std::move(script));
    EXPECT_EQ(r.status, exit_status::Normal);
    EXPECT_NE(r.text.find(c.ending), std::string::npos) << r.text;
    EXPECT_GE(r.steady_seconds, c.earliest);
    EXPECT_LE(r.steady_seconds, c.latest);
}

INSTANTIATE_TEST_SUITE_P(ClockSteps, LimitsStillEndASession, ::testing::ValuesIn(limit_cases),
                         testsupport::case_name<LimitCase>);

// Steps taken while the door sleeps in a pause or chats with the sysop.
TEST(ClockSteps, PausesAndChatTimeRunOnTheSteadyClock) {
    for (double step : {-3600.0, 3600.0}) {
        SCOPED_TRACE(step);
        Session s;
        s.begin_terminal();
        bool stepped = false;
        int hook = platform::add_before_wait_hook([&] {
            if (!stepped) s.clock().step(step);
            stepped = true;
        });
        double before = s.clock().now();
        SB.DELAY = 40;
        DELAY_TIME(SB.DELAY);
        EXPECT_NEAR(s.clock().now() - before, 4.0, 1e-6);
        platform::remove_before_wait_hook(hook);

        // Ninety seconds of chat are credited, however the clock was set meanwhile.
        SB.OUTLINE = "Your choice? ";
        s.run_block([] { IN_PUT(); },
                    {expect("Your choice? "), key(platform::extended_key(platform::scan::F10)), pass(30),
                     call([step](Session& t) { t.clock().step(step); }), pass(60), key("\x1b"), type("a\r")});
        EXPECT_NEAR(supervision_state.CREDIT, 90, 1);
        EXPECT_EQ(s.caller_text().find("Time Limit Exceeded."), std::string::npos);
    }
}

}  // namespace
