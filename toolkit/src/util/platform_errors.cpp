/*
 * Turns platform errors into toolkit failures: the kind chooses the code, but a system error that
 * carries an errno takes the code of that errno instead.
 */
#include "util/platform_errors.h"

#include "kestrel/failure.h"

namespace kestrel::detail {

int16_t failure_code_of(platform::Error::Kind kind) {
    switch (kind) {
    case platform::Error::Kind::Unavailable: return fail::DeviceUnavailable;
    case platform::Error::Kind::Settings: return fail::DeviceIO;
    case platform::Error::Kind::TimedOut: return fail::DeviceTimeout;
    case platform::Error::Kind::System: return fail::PathFileAccess;
    case platform::Error::Kind::Refused: return fail::PathFileAccess;
    }
    return fail::DeviceIO;
}

void raise_platform_error(const platform::Error& error) {
    // A System error with number 0 has no errno to translate, so it falls back to its kind's code.
    const int16_t code = error.kind == platform::Error::Kind::System && error.number != 0
                             ? failure_code_of_errno(error.number)
                             : failure_code_of(error.kind);
    raise_failure(code, error.detail);
}

}  // namespace kestrel::detail
