#include "core/failure_sites.h"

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

void arm_lock_retries() {
    SB.ERRMODE = errmode::LocksRetried;
    SB.ERRCOUNT = 0;
}

}  // namespace kestrel::detail
