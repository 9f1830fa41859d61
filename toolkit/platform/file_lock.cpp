// Whole-file locks waited for in the kernel: F_OFD_SETLKW, cut at the
// deadline by a timer signal aimed at this thread.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/clock.h"
#include "platform/wait.h"

namespace kestrel::platform {

namespace {

volatile sig_atomic_t timer_fired = 0;

void on_lock_timer(int) { timer_fired = 1; }

// Once armed, the timer fires at the deadline and then every millisecond
// until it is let go, so that a signal that came just before the wait began
// is followed by one that ends it.
constexpr long RepeatNs = 1000000;

// The timer, its signal's handler and the signal unblocked, for one wait;
// everything as it was afterwards.
class LockTimer {
public:
    explicit LockTimer(double seconds) {
        const int sig = lock_timer_signal();
        struct sigaction sa{};
        sa.sa_handler = on_lock_timer;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: the wait returns when it fires
        if (sigaction(sig, &sa, &old_action_) != 0) return;
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        pthread_sigmask(SIG_UNBLOCK, &only, &old_mask_);
        installed_ = true;
        timer_fired = 0;
        struct sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = sig;
        ev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
        armed_ = true;
        const double whole = std::floor(seconds);
        struct itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(whole);
        when.it_value.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        when.it_interval.tv_nsec = RepeatNs;
        timer_settime(timer_, 0, &when, nullptr);
    }
    ~LockTimer() {
        if (armed_) timer_delete(timer_);
        if (!installed_) return;
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        sigaction(lock_timer_signal(), &old_action_, nullptr);
    }
    LockTimer(const LockTimer&) = delete;
    LockTimer& operator=(const LockTimer&) = delete;

    bool armed() const { return armed_; }

private:
    struct sigaction old_action_{};
    sigset_t old_mask_{};
    timer_t timer_{};
    bool installed_ = false;
    bool armed_ = false;
};

int set_lock(int fd, short type, int command) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, command, &fl) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

}  // namespace

int Waiter::lock(int fd, short type, double deadline) {
    const int now = set_lock(fd, type, F_OFD_SETLK);
    if (now != EAGAIN) return now;
    const double left = deadline - clock().now();
    if (left <= 0) return EAGAIN;
    LockTimer timer(left);
    if (!timer.armed()) {
        // No timer to be had: a short sleep, never a wait past the deadline.
        ::poll(nullptr, 0, left < 0.004 ? 1 : 4);
        return EAGAIN;
    }
    if (timer_fired) return EAGAIN;
    // Fired after this look, the timer's next tick ends the wait.
    const int got = set_lock(fd, type, F_OFD_SETLKW);
    // Interrupted by the timer or by another signal, whose handler has run:
    // the caller looks at what it did.
    return got == EINTR ? EAGAIN : got;
}

int wait_lock(int fd, short type, double deadline) { return waiter().lock(fd, type, deadline); }

}  // namespace kestrel::platform
