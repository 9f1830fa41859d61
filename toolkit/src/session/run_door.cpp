#include <cstdio>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "exit/exit_state.h"
#include "exit/failures.h"
#include "io/io.h"
#include "kestrel/channels.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "core/state.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

extern char** environ;

namespace kestrel {

SessionBlock SB;

namespace detail {

CallerRecord caller_record;
SessionState session_state;

void reset_all() {
    io_shutdown();
    SB = SessionBlock{};
    caller_record = CallerRecord{};
    session_state = SessionState{};
    exit_state = ExitState{};
    console_state = ConsoleState{};
    supervision_state = SupervisionState{};
    terminal_state = TerminalState{};
    set_command_words({});
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    // The list ends with a null pointer, and environ itself can be null when the environment has
    // been cleared.
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

std::string date_text() {
    auto t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
    return buf;
}

}  // namespace detail

std::string system_date() { return detail::date_text(); }

std::string system_time() {
    auto t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

int run_door(int argc, char** argv, void (*door)()) { return run_door(argc, argv, door, nullptr); }

int run_door(int argc, char** argv, void (*door)(), const char* about) {
    detail::reset_all();
    detail::set_program_info(argc > 0 ? argv[0] : nullptr, about);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    detail::set_command_words(words);
    detail::install_signal_handling();
    channels::set_notice(detail::sysop_line);
    int status = exit_status::Normal;
    try {
        try {
            door();
            EXITNOMSG();
        } catch (const Failure& f) {
            // A failure outside any step: the door's handler decides; it
            // cannot be retried, so the door ends.
            handle_door_failure(f, 0);
            EXITNOMSG();
        }
    } catch (const ProgramEnd& end) {
        status = end.status;
    } catch (const Failure&) {
        status = exit_status::Failure;
    }
    detail::io_shutdown();
    return status;
}

}  // namespace kestrel
