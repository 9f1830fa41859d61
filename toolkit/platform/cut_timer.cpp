/*
 * A POSIX timer sends its signal to the constructing thread alone, so that a blocking call there
 * returns with EINTR. The constructor installs the handler, unblocks the signal, clears the flag
 * and starts the timer; the destructor undoes this in reverse. The flag is one for the whole
 * process, so one timer at a time gives a clear answer.
 */
#include "cut_timer.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>

#include "platform/wait.h"

namespace kestrel::platform {

namespace {

volatile sig_atomic_t timer_fired = 0;

void on_cut_timer(int) { timer_fired = 1; }

constexpr long RepeatNs = 1000000;

}  // namespace

CutTimer::CutTimer(double seconds) {
    const int sig = cut_timer_signal();
    struct sigaction sa {};
    sa.sa_handler = on_cut_timer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the call returns when it fires
    if (sigaction(sig, &sa, &old_action_) != 0) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, &old_mask_);
    installed_ = true;
    // Cleared after the unblocking, so that an old pending signal delivered there doesn't count as
    // this deadline.
    timer_fired = 0;
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = sig;
    ev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
    armed_ = true;
    auto whole = static_cast<time_t>(seconds);
    if (static_cast<double>(whole) > seconds) --whole;
    struct itimerspec when {};
    when.it_value.tv_sec = whole;
    when.it_value.tv_nsec = static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    // A zero it_value would disarm the timer; 2.25 seconds gives 2 and 250000000.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    when.it_interval.tv_nsec = RepeatNs;
    timer_settime(timer_, 0, &when, nullptr);
}

CutTimer::~CutTimer() {
    if (armed_) timer_delete(timer_);
    if (!installed_) return;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(cut_timer_signal(), &old_action_, nullptr);
}

bool CutTimer::fired() { return timer_fired != 0; }

}  // namespace kestrel::platform
