// What the failure handler and the way out offer the rest of the toolkit.
#pragma once

#include <string>

#include "core/failure_sites.h"

namespace kestrel::detail {

// Arms the handler for a step whose lock conflicts are retried.
void arm_lock_retries();

// A toolkit failure is being handled: the caller's line may be what failed.
bool failure_pending();

// EXITNOMSG has begun: it closes the line and looks at the carrier itself.
bool exit_under_way();

// Ends the program for a caller found gone: through EXITNOMSG, with no
// farewell and no write-back.
[[noreturn]] void end_on_carrier_loss();

// A line on the local screen only, whatever the display flag says.
void print_local(const std::string& text);

}  // namespace kestrel::detail
