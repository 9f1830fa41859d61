#include <cmath>
#include <string>
#include <vector>

#include "core/failure_sites.h"
#include "core/state.h"
#include "exit/exit_state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/system_log.h"
#include "platform/wait.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"
#include "util/datetime.h"

namespace kestrel {
using detail::session_state;
using detail::terminal_state;
using detail::supervision_state;
using detail::exit_state;

namespace {

using detail::LoggedFailure;
using detail::send_piece;

void closing_animation() {
    auto& clk = platform::clock();
    const double start = clk.now();
    int dots = 0;
    double last_dot = 0;
    for (;;) {
        double elapsed = clk.now() - start;
        if (elapsed - last_dot > 0.7) {
            ++dots;
            send_piece(static_cast<int16_t>(dots), " .");
            last_dot = elapsed;
        }
        if (elapsed >= 2.5) break;
        double next = std::min(last_dot + 0.701, 2.5);
        // Each dot goes out as it is drawn, unless the line is what failed.
        if (!detail::failure_pending()) detail::caller_flush(detail::Site::Other, detail::loc::OutPut);
        platform::sleep_until(start + next);
    }
}

std::string log_line(const LoggedFailure& f) {
    const std::string kind = f.door ? " Main Module Error " : " KESTRL33 Sub Error ";
    return SB.PROGNAME + kind + plain_integer(f.code) + " At Line " + plain_integer(f.location) + " ON " +
           detail::date_text() + " AT " + SB.HHMM;
}

// Failures the run ends with that the handler has not recorded: one still
// being retried, a door's failure handed over (ERRMODE its code, ERRCOUNT
// -1), noted as soon as the door leaves since the farewell resets ERRCOUNT,
// and one the door's handler was still dealing with (its report cut short
// by a hang-up, say).
void note_failures() {
    if (exit_state.ERRCODE > 0 && !exit_state.ERRRECORDED) {
        exit_state.FAILURES.push_back({false, exit_state.ERRCODE, exit_state.ERRLOCATION, exit_state.ERRDETAIL});
        exit_state.ERRRECORDED = true;
    }
    if (exit_state.DOORFAILURENOTED) return;
    const bool handed_over = SB.ERRMODE > 0 && SB.ERRCOUNT < 0;
    const int16_t code = handed_over ? SB.ERRMODE : exit_state.DOORCODE;
    if (code <= 0) return;
    exit_state.DOORFAILURENOTED = true;
    exit_state.FAILURES.push_back({true, code, exit_state.DOORLOCATION, exit_state.DOORDETAIL});
}

// Appends lines to KESTREL.ERR. A log that cannot be written is not a failure
// of the door, but the lines must still reach the sysop, on a node without a
// screen too.
void append_error_log(const std::vector<std::string>& lines) {
    channels::close(channels::WorkChannel);
    std::size_t written = 0;
    try {
        channels::open_append(channels::WorkChannel, "KESTREL.ERR", channels::Privacy::Closed);
        for (; written < lines.size(); ++written) channels::write_line(channels::WorkChannel, lines[written]);
    } catch (const Failure& f) {
        const std::string node = SB.NODE.empty() ? "?" : SB.NODE;
        for (; written < lines.size(); ++written) {
            std::string text = SB.PROGNAME + " on node " + node + ": " + lines[written] +
                               " [KESTREL.ERR could not be written: " + f.detail + "]";
            detail::sysop_line(text);
            if (detail::io_config().use_system_log) platform::system_log(text);
        }
    }
    channels::close(channels::WorkChannel);
    // What failed, for the sysop only: a file refused, and why.
    for (std::size_t i = exit_state.LOGGED - lines.size(); i < exit_state.LOGGED; ++i)
        if (!exit_state.FAILURES[i].detail.empty()) detail::sysop_line(exit_state.FAILURES[i].detail);
}

// Appends a line for every failure not yet logged; the log is written on the
// way out.
void write_error_log() {
    if (exit_state.LOGGED >= exit_state.FAILURES.size()) return;
    CVTTIME();
    std::vector<std::string> lines;
    for (std::size_t i = exit_state.LOGGED; i < exit_state.FAILURES.size(); ++i)
        lines.push_back(log_line(exit_state.FAILURES[i]));
    exit_state.LOGGED = exit_state.FAILURES.size();
    detail::mark_forced_exit();
    append_error_log(lines);
}

// EXITNOMSG's steps in order. A failure in one comes back to EXITNOMSG through
// the handler, which goes on with the steps not yet begun.
enum ExitStep : int16_t { CloseLine = 1, Endmon, NodeFile };

bool begin_step(ExitStep step) {
    if (exit_state.EXITSTEP >= step) return false;
    exit_state.EXITSTEP = step;
    return true;
}

void close_line() {
    auto& l = detail::line();
    l.recheck();
    const bool had_line = l.is_open();
    const bool carrier = SB.LOCAL == 1 || !had_line || l.carrier();
    l.close_keep_dtr();
    SB.MODEMOUT = 0;
    if (SB.LOCAL == 0 && had_line && !carrier) {
        auto red = detail::pending_presentation(1);
        red.back = 0;
        detail::put_console_text("Carrier Lost...... Returning to " + SB.BBSNAME, red, detail::LineEnd::CrLf);
        detail::mark_forced_exit();
        exit_state.CARRIERLOST = true;
    }
}

}  // namespace

void log_error(const std::string& text) {
    CVTTIME();
    append_error_log({SB.PROGNAME + " " + text + " ON " + detail::date_text() + " AT " + SB.HHMM});
}

void EXITG() {
    note_failures();
    // One farewell: a failure on the way out leaves through EXITNOMSG.
    if (exit_state.FAREWELL || exit_state.ENDING) EXITNOMSG();
    exit_state.FAREWELL = true;
    channels::close(channels::WorkChannel);
    OUT_PUT();
    auto thanks = detail::pending_presentation(2);
    thanks.tabcol = static_cast<int16_t>(round_down((58 - static_cast<double>(SB.PROGNAME.size())) * 0.5));
    detail::put_text("Thank you for using ", thanks, detail::LineEnd::None);
    send_piece(7, SB.PROGNAME);
    send_piece(2, " !", true);
    OUT_PUT();
    send_piece(3, "Closing ");
    send_piece(7, SB.PROGNAME);
    send_piece(1, " DOOR ");
    send_piece(3, "please wait, ");
    send_piece(6, SB.FIRSTNAME);
    closing_animation();
    send_piece(5, " Click !", true);
    send_piece(2, "Returning to ");
    std::string monitor = session_state.MONITORNAME;
    UCONV(monitor);
    if (monitor.find("HUBMON") != std::string::npos && supervision_state.FORCEDEXIT == 0) {
        SB.BBSNAME = "the DOOR monitor";
        SB.BBSSHORT = "the monitor";
    }
    send_piece(7, SB.BBSNAME);
    send_piece(2, ".  Please wait while ");
    send_piece(1, SB.BBSSHORT);
    send_piece(2, " reloads . . .", true);
    auto plain = detail::pending_presentation(7);
    plain.bright = 0;
    detail::put_owned_text(SB.OUTLINE, plain, detail::LineEnd::CrLf);
    GETCURSOR();
    RESTORECURSOR();
    if (session_state.BBSKIND == detail::BbsKind::PCBoard) detail::write_back_pcboard_sys();
    EXITNOMSG();
}

void EXITNOMSG() {
    note_failures();
    exit_state.ENDING = true;
    write_error_log();
    if (begin_step(CloseLine)) close_line();
    if (begin_step(Endmon) && supervision_state.FORCEDEXIT == 0 && exit_state.FAILURES.empty()) {
        channels::close(channels::ConfigChannel);
        detail::write_endmon();
    }
    if (begin_step(NodeFile) && SB.NODELOCK == 2) {
        detail::tk_step(detail::Site::Other, detail::loc::NodeFileDelete,
                        [] { channels::remove_file(SB.PROGB + "NET", channels::Privacy::Private); });
    }
    int status = !exit_state.FAILURES.empty() ? exit_status::Failure
                 : exit_state.CARRIERLOST     ? exit_status::CarrierLost
                                              : exit_status::Normal;
    throw ProgramEnd{status};
}

namespace detail {

ExitState exit_state;

void install_way_out_of_exit() {
    install_way_out({
        decide_toolkit_failure,
        [] { return exit_state.ERRCODE != 0; },
        [] { return exit_state.ENDING; },
        [] {
            detail::mark_forced_exit();
            exit_state.CARRIERLOST = true;
            EXITNOMSG();
        },
        EXITG,
        log_error,
    });
}

}  // namespace detail

}  // namespace kestrel
