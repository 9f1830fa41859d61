#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/wait.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {
using detail::terminal_state;
using detail::supervision_state;

namespace {

// Rows must run from the smallest limit to the largest, since the scan stops at the first match:
// with 100 seconds left, 61 fails and 121 matches, giving level 4.
struct LimitRow {
    double below;
    // Higher is more urgent; a row speaks only while WARNLEVEL is below this.
    int16_t level;
    const char* message;
};

// The first matching row applies.
constexpr LimitRow time_limit_table[] = {
    {61, 5, "Time Limit Exceeded."},
    {121, 4, "CAUTION: Auto Disconnect in (ONE) minute!"},
    {181, 3, "CAUTION: Auto Disconnect in (TWO) minutes!"},
    {360, 2, "CAUTION: Auto Disconnect in (FIVE) minutes!"},
};

// The checks run at each new minute of the clock shown, and after this long
// in any case, so that setting the time of day back cannot hold them off.
constexpr double CheckInterval = 60;

}  // namespace

namespace detail {

SupervisionState supervision_state;

// Both values go back together: with IDLEWARN left at 2, the next idle stretch would miss its
// warnings at 120 and 180 seconds.
void restart_idle_clock() {
    supervision_state.LASTKEYTIME = platform::clock().now();
    supervision_state.IDLEWARN = 0;
}

double next_minute_deadline() {
    auto& clk = platform::clock();
    const double now = clk.now();
    const double since = clk.local(clk.wall()).since_midnight;
    double into_minute = since - 60.0 * round_down(since / 60.0);
    if (into_minute < 0) into_minute += 60.0;  // the quotient rounded up to a whole
    if (into_minute >= 60.0) into_minute -= 60.0;
    double deadline = now + (60.0 - into_minute) + 0.001;
    const double due = supervision_state.CLOCKCHECKED + CheckInterval + 0.001;
    if (due > now && due < deadline) deadline = due;
    return deadline;
}

}  // namespace detail

// A line that is not open counts as a lost carrier, so callers test SB.LOCAL first, as the output
// routines do.
void CHK_CARR() {
    auto& l = detail::line();
    // The way out closes the line itself and looks at the carrier then.
    if (detail::exit_under_way()) return;
    if (l.is_open() && l.carrier() && !detail::hangup_signalled()) return;
    l.close_keep_dtr();
    if (SB.LOCAL == 0) {
        detail::invalidate_colours();
        detail::put_console_text(" Carrier Lost...... Returning to " + SB.BBSNAME, detail::pending_presentation(1),
                                 detail::LineEnd::CrLf);
    }
    // No farewell and no drop-file update; the node is freed for the others.
    detail::end_on_carrier_loss();
}

// Intervals are taken on the steady clock: a step of the time of day (a DST
// change, an NTP step, date -s) neither ends nor prolongs a session.
void TIME_R() {
    CVTTIME();
    const double now = platform::clock().now();
    if ((SB.HHMM == supervision_state.CLOCKSHOWN && now - supervision_state.CLOCKCHECKED < CheckInterval) ||
        terminal_state.FILESHOW == 1)
        return;
    supervision_state.CLOCKSHOWN = SB.HHMM;
    supervision_state.CLOCKCHECKED = now;
    int16_t fore = SB.FORE;
    int16_t back = SB.BACK;
    supervision_state.TIMECHECK = 1;
    GETCURSOR();
    SB.ELAPSED = now - supervision_state.STARTTIME;
    if (supervision_state.CHATTING) supervision_state.CHATTIME = now - supervision_state.CHATSTART;
    supervision_state.SECLEFT = supervision_state.ALLOWED - SB.ELAPSED + supervision_state.CHATTIME +
                                supervision_state.CREDIT;
    double left = supervision_state.SECLEFT < 0 ? 0 : supervision_state.SECLEFT;
    if (left > 86400) {
        SB.HOURS = 24;
        SB.MINUTES = 0;
    } else {
        SB.HOURS = static_cast<int16_t>(round_toward_zero(left / 3600));
        SB.MINUTES = static_cast<int16_t>(round_toward_zero((left - SB.HOURS * 3600.0) / 60));
    }
    SB.MINLEFT = static_cast<int16_t>(60 * SB.HOURS + SB.MINUTES);
    FORMATTIME();
    supervision_state.LEFTSHOWN = SB.HHMM;
    if (SB.DISPLAY == 1) {
        detail::status_write(24, 62, supervision_state.LEFTSHOWN.substr(0, 5));
        detail::status_write(24, 74, supervision_state.CLOCKSHOWN.substr(0, 5));
    }
    SB.FORE = fore;
    SB.BACK = back;
    detail::invalidate_colours();
    detail::forget_local_line();
    SET_COLORS();
    detail::status_write(terminal_state.CURROW, terminal_state.CURCOL, "", terminal_state.LOCALSEQ);
}

void CHK_TIME() {
    TIME_R();
    if (supervision_state.TIMECHECK != 1) return;
    supervision_state.TIMECHECK = 0;

    double idle = platform::clock().now() - supervision_state.LASTKEYTIME;
    if ((idle >= 120 && idle < 180 && supervision_state.IDLEWARN == 0) ||
        (idle >= 180 && idle < 240 && supervision_state.IDLEWARN == 1) ||
        (idle >= 240 && supervision_state.IDLEWARN == 2)) {
        detail::invalidate_colours();
        SB.BEEP = 1;
        SB.OUTLINE.clear();
        OUT_NCR();
        ++supervision_state.IDLEWARN;
    }
    if (idle > 300) {
        OUT_PUT();
        OUT_PUT();
        auto p = detail::pending_presentation(1);
        p.beep = 1;
        detail::put_text("Keyboard Time Expired!", p, detail::LineEnd::CrLf);
        OUT_PUT();
        supervision_state.FORCEDEXIT = 1;
        detail::end_with_farewell();
    }

    supervision_state.SECLEFT = supervision_state.ALLOWED - SB.ELAPSED + supervision_state.CHATTIME +
                                supervision_state.CREDIT;
    for (const auto& row : time_limit_table) {
        if (supervision_state.SECLEFT < row.below) {
            if (supervision_state.WARNLEVEL < row.level) {
                detail::queue_warning(row.message);
                supervision_state.WARNLEVEL = row.level;
                if (row.level == 5) supervision_state.FORCEDEXIT = 1;
            }
            break;
        }
    }
    if (terminal_state.MSGPENDING == 1) {
        if (supervision_state.WARNLEVEL == 4) PRINT_MSG();
        if (supervision_state.WARNLEVEL == 5) {
            PRINT_MSG();
            detail::end_with_farewell();
        }
    }
}

namespace detail {

void start_session_clocks() {
    supervision_state.STARTTIME = platform::clock().now();
    supervision_state.LASTKEYTIME = supervision_state.STARTTIME;
    supervision_state.CLOCKCHECKED = supervision_state.STARTTIME;
    supervision_state.CREDIT = 0;
}

void start_chat_clock() {
    supervision_state.CHATTING = true;
    supervision_state.CHATSTART = platform::clock().now();
    supervision_state.CHATTIME = 0;
}

void stop_chat_clock() {
    // Chat time up to this moment, not only to the last minute change.
    supervision_state.CREDIT += platform::clock().now() - supervision_state.CHATSTART;
    supervision_state.CHATTING = false;
    supervision_state.CHATTIME = 0;
    supervision_state.CLOCKSHOWN.clear();
}

void serve_lock_wait() {
    poll_sysop_key();
    if (!failure_pending()) caller_flush(Site::Other, loc::OutPut);
    std::vector<pollfd> none;
    platform::wait_for(none, platform::clock().now());
}

void check_caller_in_lock_wait() {
    if (SB.LOCAL == 0 || hangup_signalled()) CHK_CARR();
}

// The sysop's keys are polled before the time is tested, so even an end already past gives them
// one look.
void pause_until(double end) {
    auto& clk = platform::clock();
    for (;;) {
        poll_sysop_key();
        if (clk.now() >= end) break;
        // Inside the failure handler the line is what failed: no flush then,
        // nor in the wait.
        const bool flush = !failure_pending();
        if (flush) caller_flush(Site::Other, loc::OutPut);
        wait_input(end, false, false, flush);
    }
}

}  // namespace detail

void DELAY_TIME(int tenths) { detail::pause_until(platform::clock().now() + (tenths > 0 ? tenths / 10.0 : 0)); }

void DELAY_TIME(int16_t& tenths) { DELAY_TIME(static_cast<int>(tenths)); }

// Adds five minutes, holding the time left to 24 hours: with 86300 allowed, 100 elapsed and no
// credit, ALLOWED becomes 86500.
void UP_KEY() {
    supervision_state.ALLOWED += 300;
    if (supervision_state.ALLOWED - SB.ELAPSED + supervision_state.CREDIT > 86400)
        supervision_state.ALLOWED = 86400 - supervision_state.CREDIT + SB.ELAPSED;
    // An empty clock text gets TIME_R past its same-minute test, so the new time shows at once.
    supervision_state.CLOCKSHOWN.clear();
    // Every row of the limit table lies above level 1, so all warnings can be given again.
    supervision_state.WARNLEVEL = 1;
    TIME_R();
}

// Takes five minutes but leaves at least five: with 1000 allowed and 600 elapsed, 700 would leave
// 100, so ALLOWED becomes 900. WARNLEVEL stays, so warnings already given are not repeated.
void DN_KEY() {
    supervision_state.ALLOWED -= 300;
    if (supervision_state.ALLOWED - SB.ELAPSED + supervision_state.CREDIT < 300)
        supervision_state.ALLOWED = SB.ELAPSED - supervision_state.CREDIT + 300;
    supervision_state.CLOCKSHOWN.clear();
    TIME_R();
}

}  // namespace kestrel
