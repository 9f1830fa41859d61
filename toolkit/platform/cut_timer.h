// A timer signal aimed at this thread that cuts a blocking system call at a
// deadline: a lock waited for, a write to a full line.
#pragma once
#include <signal.h>
#include <time.h>

namespace kestrel::platform {

// The timer, its signal's handler (without restart) and the signal
// unblocked, for one blocking call; everything as it was afterwards. Once it
// fires it fires again every millisecond until it is let go, so that a
// signal that came just before the call began is followed by one that ends
// it.
class CutTimer {
public:
    explicit CutTimer(double seconds);
    ~CutTimer();
    CutTimer(const CutTimer&) = delete;
    CutTimer& operator=(const CutTimer&) = delete;

    bool armed() const { return armed_; }
    // The deadline has passed (the signal came at least once).
    static bool fired();

private:
    struct sigaction old_action_ {};
    sigset_t old_mask_{};
    timer_t timer_{};
    bool installed_ = false;
    bool armed_ = false;
};

}  // namespace kestrel::platform
