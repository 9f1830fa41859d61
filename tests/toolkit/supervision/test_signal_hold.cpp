// Signals that would end the door wait while a SignalHold lives, then end it
// as a lost caller; a failure handled inside a hold lifts it.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>

#include "core/failure_sites.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "support/harness.h"

using namespace kestrel;
using testsupport::Session;

namespace {

bool blocked(int sig) {
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

int signal_sent = 0;
bool seen_inside = false;
bool seen_after = false;

// Raises the signal inside a hold, notes whether it was seen inside and just
// after, then waits for a line as a door would.
void door_holding_a_signal() {
    {
        SignalHold hold;
        raise(signal_sent);
        seen_inside = detail::hangup_signalled();
    }
    seen_after = detail::hangup_signalled();
    IN_PUT();
}

class HeldSignal : public ::testing::TestWithParam<int> {};

TEST_P(HeldSignal, WaitsForTheHoldThenEndsTheDoorAsALostCaller) {
    signal_sent = GetParam();
    Session s(false);
    int status = s.run(door_holding_a_signal, {}, {});
    EXPECT_FALSE(seen_inside);
    EXPECT_TRUE(seen_after);
    EXPECT_EQ(status, exit_status::CarrierLost);
    EXPECT_LT(s.elapsed(), 1.0);
}

std::string signal_name(const ::testing::TestParamInfo<int>& case_info) { return sigabbrev_np(case_info.param); }

INSTANTIATE_TEST_SUITE_P(Signals, HeldSignal,
                         ::testing::Values(SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU), signal_name);

TEST(SignalHold, NestsAndIsLiftedByAHandledFailure) {
    Session s(false);
    s.begin_terminal();
    {
        SignalHold outer;
        {
            SignalHold inner;
            EXPECT_TRUE(blocked(SIGTERM));
        }
        EXPECT_TRUE(blocked(SIGTERM)) << "the outer hold still holds";
        EXPECT_FALSE(blocked(SIGSEGV)) << "faults of the program are never held";
        // A tolerated missing file: the handler runs, and lifts the hold first.
        SB.ERRMODE = fail::FileNotFound;
        detail::tk_step(detail::Site::Other, 1, [] { channels::open_input(5, "NO-SUCH-FILE"); });
        EXPECT_FALSE(blocked(SIGTERM));
    }
    EXPECT_FALSE(blocked(SIGTERM));
    {
        SignalHold again;
        EXPECT_TRUE(blocked(SIGTERM)) << "a hold after a lifted one holds";
    }
    EXPECT_FALSE(blocked(SIGTERM));
}

}  // namespace
