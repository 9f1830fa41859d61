// File locks that wait out another node's save.
#include "util/lock_wait.h"

#include <algorithm>

#include "kestrel/channels.h"
#include "platform/clock.h"

namespace kestrel::channels {

namespace {

LockWaitService service{};

// The waiting nodes queue in the kernel and each lock let go passes to the
// next at once. The wait is cut into stretches of LockWaitSlice so that the
// sysop's keys are served meanwhile; a signal ends a stretch early. A caller
// who hung up, or a hang-up signal, ends the door between two stretches, as
// at a prompt, unless the lock has come free by then.
void wait_out(int16_t ch, double wait_seconds, long start, long len) {
    if (try_lock_span(ch, start, len)) return;
    auto& clk = platform::clock();
    const double deadline = clk.now() + wait_seconds;
    for (;;) {
        if (service.serve) service.serve();
        if (try_lock_span(ch, start, len)) return;
        if (service.check_caller) service.check_caller();
        const double now = clk.now();
        if (now >= deadline) {
            // Failure 70, unless the lock came free just now.
            if (!try_lock_span(ch, start, len)) lock(ch);
            return;
        }
        if (wait_for_lock(ch, std::min(now + LockWaitSlice, deadline), start, len)) return;
    }
}

}  // namespace

void set_lock_wait_service(const LockWaitService& s) { service = s; }

void lock(int16_t ch, double wait_seconds) { wait_out(ch, wait_seconds, 0, 0); }

void lock_byte(int16_t ch, long byte, double wait_seconds) { wait_out(ch, wait_seconds, byte, 1); }

}  // namespace kestrel::channels
