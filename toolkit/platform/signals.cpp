/*
 * Wraps signal dispositions and masks, and turns a signal into a readable descriptor through one
 * process-wide pipe. Once open_signal_wake has made the pipe, signal_wake puts a byte in it, and
 * signal_wake_fd stays readable until drain_signal_wake empties it. Before that, waking and
 * draining do nothing.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace kestrel::platform {

namespace {

int wake_pipe[2] = {-1, -1};

}  // namespace

bool signal_setting(int sig, SignalSetting& setting, SignalHandler& handler) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0) return false;
    handler = now.sa_handler;
    setting = now.sa_handler == SIG_DFL   ? SignalSetting::Default
              : now.sa_handler == SIG_IGN ? SignalSetting::Ignored
                                          : SignalSetting::Handled;
    return true;
}

void set_signal_handler(int sig, SignalHandler handler, HandlerFlags flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND is the sign bit of the int sa_flags is.
    sa.sa_flags = static_cast<int>((flags.restart ? SA_RESTART : 0) | (flags.once ? SA_RESETHAND : 0));
    sigaction(sig, &sa, nullptr);
}

void ignore_signal(int sig) { set_signal_handler(sig, SIG_IGN); }

// The default action comes back first, so raise does not run a handler again and a parent sees the
// signal as the cause of death.
void die_of_signal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}

void hold_all_signals(SignalMask& before) {
    sigset_t held;
    sigfillset(&held);
    // A fault raised while its signal is blocked cannot reach a handler, so these stay
    // deliverable.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before.set);
}

void restore_signal_mask(const SignalMask& mask) { sigprocmask(SIG_SETMASK, &mask.set, nullptr); }

bool open_signal_wake() {
    // Later calls keep the open pipe. O_NONBLOCK lets a full pipe refuse a byte instead of
    // stalling the writer, and ends the drain loop once empty.
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    return wake_pipe[0] >= 0;
}

int signal_wake_fd() { return wake_pipe[0]; }

void signal_wake() {
    if (wake_pipe[1] < 0) return;
    char b = 1;
    (void)!::write(wake_pipe[1], &b, 1);
}

void drain_signal_wake() {
    if (wake_pipe[0] < 0) return;
    char buf[64];
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace kestrel::platform
