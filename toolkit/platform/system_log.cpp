/*
 * Sends one error to syslog; "%s" keeps percent signs in text literal.
 */
#include "platform/system_log.h"

#include <syslog.h>

namespace kestrel::platform {

void system_log(const std::string& text) {
    openlog(nullptr, LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
}

}  // namespace kestrel::platform
