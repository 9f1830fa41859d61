// The system log (syslog, read by the journal where there is one): the last
// place a failure can go when the door's own log cannot be written.
#pragma once

#include <string>

namespace kestrel::platform {

// One error line under the program's name and process id.
void system_log(const std::string& text);

}  // namespace kestrel::platform
