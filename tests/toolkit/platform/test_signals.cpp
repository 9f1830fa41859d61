// Signal settings, holds and the self-pipe that turns a signal into an event.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace kestrel::platform {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(Signals, AWakeMakesThePipeReadableUntilDrained) {
    ASSERT_TRUE(open_signal_wake());
    drain_signal_wake();
    EXPECT_FALSE(readable(signal_wake_fd()));
    signal_wake();
    signal_wake();
    EXPECT_TRUE(readable(signal_wake_fd()));
    drain_signal_wake();
    EXPECT_FALSE(readable(signal_wake_fd()));
}

void counted(int) {}

TEST(Signals, SettingsReadBackAsSet) {
    SignalSetting setting{};
    SignalHandler handler = nullptr;
    set_signal_handler(SIGUSR2, counted);
    ASSERT_TRUE(signal_setting(SIGUSR2, setting, handler));
    EXPECT_EQ(setting, SignalSetting::Handled);
    EXPECT_EQ(handler, &counted);
    ignore_signal(SIGUSR2);
    ASSERT_TRUE(signal_setting(SIGUSR2, setting, handler));
    EXPECT_EQ(setting, SignalSetting::Ignored);
    set_signal_handler(SIGUSR2, SIG_DFL);
    ASSERT_TRUE(signal_setting(SIGUSR2, setting, handler));
    EXPECT_EQ(setting, SignalSetting::Default);
    EXPECT_FALSE(signal_setting(1000, setting, handler));
}

TEST(Signals, AHoldKeepsSignalsButFaultsUntilTheMaskIsBack) {
    SignalMask before;
    hold_all_signals(before);
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGTERM));
    EXPECT_FALSE(sigismember(&now, SIGSEGV));
    EXPECT_FALSE(sigismember(&now, SIGABRT));
    restore_signal_mask(before);
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGTERM));
}

}  // namespace
}  // namespace kestrel::platform
