// Whole-file locks that wait out another node's save.
#include <algorithm>

#include "kestrel/channels.h"
#include "platform/clock.h"
#include "terminal/terminal_internal.h"

namespace kestrel::channels {

namespace {

constexpr double FirstRetry = 0.0005;

}  // namespace

// Another node holds a totals file for well under a millisecond, so the first
// tries come quickly; later ones spread out so that many waiting nodes do not
// keep the disk busy.
void lock(int16_t ch, double wait_seconds) {
    auto& clk = platform::clock();
    const double deadline = clk.now() + wait_seconds;
    double retry = FirstRetry;
    while (!try_lock(ch)) {
        const double now = clk.now();
        if (now >= deadline) {
            lock(ch);  // failure 70, unless the lock came free just now
            return;
        }
        detail::pause_until(std::min(now + retry, deadline));
        retry = std::min(retry * 2, LockRetryLongest);
    }
}

}  // namespace kestrel::channels
