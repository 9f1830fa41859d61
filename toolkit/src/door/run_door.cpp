#include "door/run_door.h"

#include <cstdio>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "core/failure_sites.h"
#include "core/state.h"
#include "exit/exit_state.h"
#include "io/io.h"
#include "kestrel/channels.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"
#include "transfer/transfer_dir.h"
#include "util/lock_wait.h"

namespace kestrel {

SessionBlock SB;

namespace detail {

void connect_layers() {
    install_way_out_of_exit();
    on_caller_activity(restart_idle_clock);
    channels::set_lock_wait_service({serve_lock_wait, check_caller_in_lock_wait});
    set_session_files(session_files);
    oversee_terminal({CHK_CARR, CHK_TIME, TIME_R, KEY_FUNCT, DISP2425});
}

namespace {
// Before the door runs, and before any test's session.
[[maybe_unused]] const bool layers_connected = (connect_layers(), true);
}  // namespace

void reset_all() {
    io_shutdown();
    connect_layers();
    SB = SessionBlock{};
    caller_record = CallerRecord{};
    reset_session_state();
    reset_exit_state();
    reset_console_state();
    reset_supervision_state();
    reset_terminal_state();
    set_command_words({});
}

}  // namespace detail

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
