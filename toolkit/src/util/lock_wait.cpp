// Whole-file locks that wait out another node's save.
#include "util/lock_wait.h"

#include <algorithm>

#include "kestrel/channels.h"
#include "platform/clock.h"

namespace kestrel::channels {

namespace {

LockWaitService service{};

}  // namespace

void set_lock_wait_service(const LockWaitService& s) { service = s; }

// The waiting nodes queue in the kernel and each lock let go passes to the
// next at once. The wait is cut into stretches of LockWaitSlice so that the
// sysop's keys are served meanwhile; a signal ends a stretch early. A caller
// who hung up, or a hang-up signal, ends the door between two stretches, as
// at a prompt, unless the lock has come free by then.
void lock(int16_t ch, double wait_seconds) {
    if (try_lock(ch)) return;
    auto& clk = platform::clock();
    const double deadline = clk.now() + wait_seconds;
    for (;;) {
        if (service.serve) service.serve();
        if (try_lock(ch)) return;
        if (service.check_caller) service.check_caller();
        const double now = clk.now();
        if (now >= deadline) {
            lock(ch);  // failure 70, unless the lock came free just now
            return;
        }
        if (wait_for_lock(ch, std::min(now + LockWaitSlice, deadline))) return;
    }
}

}  // namespace kestrel::channels
