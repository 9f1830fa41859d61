#include <cstdio>
#include <string>
#include <vector>

#include "core/state.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "session/session_internal.h"
#include "session/session_state.h"

extern char** environ;

namespace kestrel {

namespace detail {

CallerRecord caller_record;
SessionState session_state;

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

std::string date_text() {
    auto t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
    return buf;
}

std::vector<std::string> session_files() {
    return {session_state.PCBSYSPATH, session_state.PCBDATPATH, session_state.USERSPATH, session_state.ENDMONPATH};
}

}  // namespace detail

std::string system_date() { return detail::date_text(); }

std::string system_time() {
    auto t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

}  // namespace kestrel
