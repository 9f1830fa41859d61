// The kernel's part of channels::lock(ch, wait_seconds).
#pragma once

#include <cstdint>

namespace kestrel::channels {

// Takes the channel's whole-file lock, waiting for it in the kernel until the
// steady clock reads until (or a signal comes); false when it is still busy.
bool wait_for_lock(int16_t ch, double until);

}  // namespace kestrel::channels
