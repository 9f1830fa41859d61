// The platform layer's errors as the toolkit's failures.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace kestrel::detail {

// The failure code of a kind of platform error: 68, 57, 24, or 75 for a
// file; a system error with its errno is raised with that errno's code.
int16_t failure_code_of(platform::Error::Kind kind);

// Throws the failure of error, with its detail.
[[noreturn]] void raise_platform_error(const platform::Error& error);

// Throws the failure of status when the operation failed.
inline void check(const platform::Status& status) {
    if (!status.ok()) raise_platform_error(status.error());
}

}  // namespace kestrel::detail
