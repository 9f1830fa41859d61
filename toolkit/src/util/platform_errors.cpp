#include "util/platform_errors.h"

#include "kestrel/failure.h"

namespace kestrel::detail {

int16_t failure_code_of(platform::Error::Kind kind) {
    switch (kind) {
    case platform::Error::Kind::Unavailable: return fail::DeviceUnavailable;
    case platform::Error::Kind::Settings: return fail::DeviceIO;
    case platform::Error::Kind::TimedOut: return fail::DeviceTimeout;
    }
    return fail::DeviceIO;
}

void raise_platform_error(const platform::Error& error) { raise_failure(failure_code_of(error.kind), error.detail); }

}  // namespace kestrel::detail
