#include "core/failure_sites.h"

#include <cerrno>
#include <exception>

#include "kestrel/kestrel.h"

namespace kestrel::detail {

namespace {
WayOut way_out{};
}

void install_way_out(const WayOut& w) { way_out = w; }

Resume handle_toolkit_failure(int16_t code, int16_t location, Site site, const std::string& detail) {
    if (!way_out.handle_failure) throw Failure{code, detail};
    return way_out.handle_failure(code, location, site, detail);
}

bool failure_pending() { return way_out.failure_pending && way_out.failure_pending(); }

bool exit_under_way() { return way_out.under_way && way_out.under_way(); }

void end_on_carrier_loss() {
    if (way_out.carrier_lost) way_out.carrier_lost();
    std::terminate();  // the way out ends the program by unwinding; it never comes back
}

void end_with_farewell() {
    if (way_out.farewell) way_out.farewell();
    std::terminate();  // the way out ends the program by unwinding; it never comes back
}

void log_error_line(const std::string& text) {
    if (way_out.log_error) way_out.log_error(text);
}

void arm_lock_retries() {
    SB.ERRMODE = errmode::LocksRetried;
    SB.ERRCOUNT = 0;
}

}  // namespace kestrel::detail

namespace kestrel {

void raise_failure(int16_t code, std::string detail) { throw Failure{code, std::move(detail)}; }

int16_t failure_code_of_errno(int err) {
    switch (err) {
    case ENOENT: return fail::FileNotFound;
    case EACCES:
    case EPERM:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return fail::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return fail::DiskFull;
    case EIO: return fail::DeviceIO;
    case ETIMEDOUT: return fail::DeviceTimeout;
    case ENOTDIR: return fail::PathNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return fail::BadFileName;
    case EBADF: return fail::BadFileMode;
    case ENXIO:
    case ENODEV: return fail::DeviceUnavailable;
    case EROFS:
    case EISDIR:
    case ELOOP: return fail::PathFileAccess;
    default: return fail::PathFileAccess;
    }
}

}  // namespace kestrel
