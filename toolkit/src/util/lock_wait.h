// The kernel's part of channels::lock(ch, wait_seconds).
#pragma once

#include <cstdint>

namespace kestrel::channels {

// Takes the channel's lock of len bytes from start (0 and 0: the whole file),
// waiting for it in the kernel until the steady clock reads until (or a
// signal comes); false when it is still busy.
bool wait_for_lock(int16_t ch, double until, long start, long len);
// The same lock without a wait: false when another open file holds it.
bool try_lock_span(int16_t ch, long start, long len);

// What a lock's wait does between its stretches (supervision's): serve the
// sysop's keys, the caller's output, the console and the background sources
// without sleeping; and end the door for a caller gone.
struct LockWaitService {
    void (*serve)();
    void (*check_caller)();
};
void set_lock_wait_service(const LockWaitService& service);

}  // namespace kestrel::channels
