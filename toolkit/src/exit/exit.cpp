#include <cmath>
#include <string>

#include "exit/failures.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/wait.h"
#include "session/session_internal.h"
#include "state.h"
#include "terminal/terminal_internal.h"

namespace kestrel {

using detail::TK;

namespace {

using detail::send_piece;

void closing_animation() {
    GETTIME();
    double start = SB.NOW;
    double wall_start = platform::clock().now();
    int dots = 0;
    double last_dot = 0;
    for (;;) {
        GETTIME();
        double elapsed = SB.NOW >= start ? SB.NOW - start : (86400 - start) + SB.NOW;
        if (elapsed - last_dot > 0.7) {
            ++dots;
            send_piece(static_cast<int16_t>(dots), " .");
            last_dot = elapsed;
        }
        if (elapsed >= 2.5) break;
        double next = std::min(last_dot + 0.701, 2.5);
        platform::sleep_until(wall_start + next);
    }
}

void write_error_log() {
    std::string kind;
    if (SB.ERRMODE > 0 && SB.ERRCOUNT < 0) {
        kind = " Main Module Error " + detail::signed_text(SB.ERRMODE) + " At Line " +
               detail::signed_text(TK.DOORLOCATION);
    } else {
        kind = " KESTRL33 Sub Error " + detail::signed_text(TK.ERRCODE) + " At Line " +
               detail::signed_text(TK.ERRLOCATION);
    }
    channels::close(channels::WorkChannel);
    // The log is written on the way out: a log that cannot be written is told
    // to the sysop here, not reported (and retried) like a failure of the door.
    try {
        channels::open_append(channels::WorkChannel, "KESTREL.ERR");
        CVTTIME();
        channels::write_line(channels::WorkChannel,
                             SB.PROGNAME + kind + " ON " + detail::date_text() + " AT " + SB.HHMM);
    } catch (const Failure& f) {
        detail::print_local("KESTREL.ERR could not be written: " + f.detail);
    }
    channels::close(channels::WorkChannel);
    TK.FORCEDEXIT = 1;
}

}  // namespace

void EXITG() {
    // A door's failure handed over (ERRMODE its code, ERRCOUNT -1) must reach
    // the log, but every farewell line sets ERRCOUNT back to 0.
    const bool door_failure = SB.ERRMODE > 0 && SB.ERRCOUNT < 0;
    channels::close(channels::WorkChannel);
    OUT_PUT();
    SB.TABCOL = static_cast<int16_t>(std::floor((58 - static_cast<double>(SB.PROGNAME.size())) * 0.5));
    send_piece(2, "Thank you for using ");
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
    std::string monitor = TK.MONITORNAME;
    UCONV(monitor);
    if (monitor.find("HUBMON") != std::string::npos && TK.FORCEDEXIT == 0) {
        SB.BBSNAME = "the DOOR monitor";
        SB.BBSSHORT = "the monitor";
    }
    send_piece(7, SB.BBSNAME);
    send_piece(2, ".  Please wait while ");
    send_piece(1, SB.BBSSHORT);
    send_piece(2, " reloads . . .", true);
    SB.FORE = 7;
    SB.BRIGHT = 0;
    SET_COLORS();
    OUT_PUT();
    GETCURSOR();
    RESTORECURSOR();
    if (TK.BBSKIND == detail::BbsKind::PCBoard) detail::write_back_pcboard_sys();
    if (door_failure) SB.ERRCOUNT = -1;
    EXITNOMSG();
}

void EXITNOMSG() {
    if (TK.EXITING) throw ProgramEnd{exit_status::Failure};
    TK.EXITING = true;
    bool failed = false;
    if (TK.ERRCODE > 0 || (SB.ERRMODE > 0 && SB.ERRCOUNT < 0)) {
        write_error_log();
        failed = true;
    }
    detail::line().recheck();
    bool carrier = SB.LOCAL == 1 || !detail::line().is_open() || detail::line().carrier();
    bool had_line = detail::line().is_open();
    detail::line().close_keep_dtr();
    bool lost = false;
    if (SB.LOCAL == 0 && had_line && !carrier) {
        SB.FORE = 1;
        SB.BACK = 0;
        TK.LOCALLINE = "Carrier Lost...... Returning to " + SB.BBSNAME;
        OUT_PUT_SCRN();
        TK.FORCEDEXIT = 1;
        lost = true;
    }
    if (TK.FORCEDEXIT == 0 && TK.ERRCODE == 0) {
        channels::close(channels::ConfigChannel);
        detail::write_endmon();
    }
    if (SB.NODELOCK == 2) {
        detail::tk_step(detail::Site::Other, detail::loc::NodeFileDelete,
                        [] { channels::remove_file(SB.PROGB + "NET"); });
    }
    int status = failed ? exit_status::Failure : lost ? exit_status::CarrierLost : exit_status::Normal;
    throw ProgramEnd{status};
}

}  // namespace kestrel
