// Whole-file locks that wait out another node's save.
#include "util/lock_wait.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "core/failure_sites.h"
#include "io/io.h"
#include "kestrel/channels.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/wait.h"
#include "core/state.h"
#include "terminal/terminal_internal.h"

namespace kestrel::channels {

namespace {

// Between two stretches of the wait: the sysop's keys, the caller's output,
// the console and the background sources, without sleeping.
void serve_between_waits() {
    detail::poll_sysop_key();
    if (!detail::failure_pending()) detail::caller_flush(detail::Site::Other, detail::loc::OutPut);
    std::vector<pollfd> none;
    platform::wait_for(none, platform::clock().now());
}

}  // namespace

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
        serve_between_waits();
        if (try_lock(ch)) return;
        if (SB.LOCAL == 0 || detail::hangup_signalled()) CHK_CARR();
        const double now = clk.now();
        if (now >= deadline) {
            lock(ch);  // failure 70, unless the lock came free just now
            return;
        }
        if (wait_for_lock(ch, std::min(now + LockWaitSlice, deadline))) return;
    }
}

}  // namespace kestrel::channels
