// The kernel's part of channels::lock(ch, wait_seconds).
#pragma once

#include <cstdint>

namespace kestrel::channels {

// Takes the channel's whole-file lock, waiting for it in the kernel until the
// steady clock reads until (or a signal comes); false when it is still busy.
bool wait_for_lock(int16_t ch, double until);

// What a lock's wait does between its stretches (supervision's): serve the
// sysop's keys, the caller's output, the console and the background sources
// without sleeping; and end the door for a caller gone.
struct LockWaitService {
    void (*serve)();
    void (*check_caller)();
};
void set_lock_wait_service(const LockWaitService& service);

}  // namespace kestrel::channels
