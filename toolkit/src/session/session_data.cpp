/*
 * Defines the single caller record and session state that start-up steps fill, and copies the
 * environment and file paths out of them as plain lists.
 */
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

std::vector<std::string> session_files() {
    // A path not set yet appears as an empty string.
    return {session_state.PCBSYSPATH, session_state.PCBDATPATH, session_state.USERSPATH, session_state.ENDMONPATH};
}

}  // namespace detail

}  // namespace kestrel
