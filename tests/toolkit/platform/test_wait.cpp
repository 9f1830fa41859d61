#include "platform/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/clock.h"

namespace kestrel::platform {
namespace {

// Sleeps by moving a manual clock to each deadline, noting the deadlines.
class ClockWaiter final : public Waiter {
public:
    explicit ClockWaiter(ManualClock& clock) : clock_(clock) {}
    int wait(std::vector<pollfd>&, double deadline) override {
        deadlines.push_back(deadline);
        clock_.advance(deadline - clock_.now());
        return 0;
    }
    std::vector<double> deadlines;

private:
    ManualClock& clock_;
};

class WaitHooks : public testing::Test {
protected:
    void SetUp() override {
        set_clock(&clock);
        set_waiter(&waiter);
        start = clock.now();
    }
    void TearDown() override {
        for (int id : hooks) remove_before_wait_hook(id);
        set_waiter(nullptr);
        set_clock(nullptr);
    }
    // A hook that puts its work off once, to a wake-up `later` seconds on.
    void put_off_once(double later) {
        hooks.push_back(add_before_wait_hook([this, later] {
            runs.push_back(clock.now() - start);
            if (runs.size() == 1) wake_by(clock.now() + later);
        }));
    }

    ManualClock clock;
    ClockWaiter waiter{clock};
    double start = 0;
    std::vector<int> hooks;
    std::vector<double> runs;
};

// A hook's own wake-up comes first and runs the hooks again; the wait then
// goes on to its deadline, a pause and a wait for input alike.
TEST_F(WaitHooks, AHookThatPutsWorkOffGetsAWakeUpAndTheWaitGoesOn) {
    for (bool input : {false, true}) {
        SCOPED_TRACE(input ? "input" : "pause");
        runs.clear();
        waiter.deadlines.clear();
        start = clock.now();
        put_off_once(0.04);
        std::vector<pollfd> none;
        {
            std::optional<InputWait> marker;
            if (input) marker.emplace();
            EXPECT_FALSE(wait_for(none, start + 1.0));
        }
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_NEAR(runs[1], 0.04, 1e-6);
        ASSERT_EQ(waiter.deadlines.size(), 2u);
        EXPECT_DOUBLE_EQ(waiter.deadlines[0], start + 0.04);
        EXPECT_DOUBLE_EQ(waiter.deadlines[1], start + 1.0);
        EXPECT_DOUBLE_EQ(clock.now(), start + 1.0);
        remove_before_wait_hook(hooks.back());
        hooks.pop_back();
    }
}

TEST_F(WaitHooks, AWakeUpPastTheDeadlineChangesNothing) {
    put_off_once(5.0);
    std::vector<pollfd> none;
    EXPECT_FALSE(wait_for(none, start + 1.0));
    EXPECT_EQ(waiter.deadlines, std::vector<double>{start + 1.0});
}

// A pipe with a byte waiting in it.
struct Ready {
    Ready() {
        EXPECT_EQ(::pipe2(fd, O_NONBLOCK | O_CLOEXEC), 0);
        EXPECT_EQ(::write(fd[1], "x", 1), 1);
    }
    ~Ready() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void drain() const {
        char c;
        while (::read(fd[0], &c, 1) == 1) {
        }
    }
    int fd[2];
};

// A source's service may wait in turn, on more descriptors than the outer
// wait has: the outer wait still serves its other sources by their own ids.
TEST(WaitSources, AServiceThatWaitsLeavesTheOuterWaitIntact) {
    Ready own, first, second, nested_a, nested_b;
    int second_runs = 0;
    std::vector<short> nested_seen;
    int a = add_background_source(
        {first.fd[0], POLLIN, [&](short) {
             first.drain();
             std::vector<pollfd> fds{{nested_a.fd[0], POLLIN, 0}, {nested_b.fd[0], POLLIN, 0}};
             wait_for(fds, clock().now() + 1.0);
             for (const auto& p : fds) nested_seen.push_back(p.revents);
         }});
    int b = add_background_source({second.fd[0], POLLIN, [&](short) { ++second_runs; }});
    std::vector<pollfd> fds{{own.fd[0], POLLIN, 0}};
    EXPECT_TRUE(wait_for(fds, clock().now() + 1.0));
    EXPECT_EQ(fds[0].revents, POLLIN);
    EXPECT_EQ(nested_seen, (std::vector<short>{POLLIN, POLLIN}));
    // Once in the nested wait, once in the outer one.
    EXPECT_EQ(second_runs, 2);
    remove_background_source(a);
    remove_background_source(b);
}

}  // namespace
}  // namespace kestrel::platform
