#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/serial_line.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"
#include "util/platform_errors.h"

namespace kestrel {
using detail::terminal_state;

namespace {

void add_bell(std::string& seq) {
    // One BEL in the sequence is enough; a second call adds none.
    if (SB.BEEP == 1 && seq.find(detail::BEL) == std::string::npos) seq += detail::BEL;
}

// The console half of OUT.PUT and OUT.NCR.
void console_half(bool line_end) {
    // Run alone, this half must prepare colours, position and centring itself. After
    // put_owned_text they are done, and a centred line would be centred twice.
    if (terminal_state.CHAINED == 0) {
        SET_COLORS();
        SCRN_POS();
        if (SB.CENTER == 1) CENT(terminal_state.LOCALLINE);
    }
    if (SB.DISPLAY == 1) {
        if (SB.LOCAL == 1) {
            add_bell(terminal_state.LOCALSEQ);
        } else {
            // The console never beeps for a line the caller hears.
            for (char& c : terminal_state.LOCALSEQ)
                if (c == detail::BEL) c = ' ';
        }
        if (SB.TABCOL > 1) detail::console_write(detail::tab_text());
        detail::console_write(terminal_state.LOCALSEQ);
        detail::console_write(terminal_state.LOCALLINE);
        if (line_end) detail::console_write("\r\n");
        CHECKSCROLL();
    }
    // The reset also runs with the display off, or a bell or tab meant for this piece would turn
    // up in the next.
    SB.BRIGHT = 1;
    SB.BLINK = 0;
    terminal_state.LOCALLINE.clear();
    terminal_state.LOCALSEQ.clear();
    SB.TABCOL = 1;
    SB.BEEP = 0;
    SB.FORE = 3;
    SB.BACK = 0;
    SB.ATTRSEQ.clear();
    if (line_end) SB.ERRCOUNT = 0;
    terminal_state.CHAINED = 0;
    terminal_state.POSCOL = 0;
}

}  // namespace

namespace detail {

std::string tab_text() {
    return SB.TABCOL > 1 ? std::string(static_cast<std::size_t>(SB.TABCOL - 1), ' ') : std::string();
}

void caller_send(const std::string& bytes, Site site, int16_t location) { caller_send_parts({bytes}, site, location); }

void caller_send_parts(std::initializer_list<std::string_view> parts, Site site, int16_t location) {
    auto& l = line();
    // Without an open line the bytes are dropped and no failure is raised.
    if (!l.is_open()) return;
    for (auto part : parts)
        if (!part.empty()) l.write(part);
    if (l.wants_flush()) caller_flush(site, location);
}

void caller_flush(Site site, int16_t location) {
    auto& l = line();
    if (!l.is_open() || l.pending_output() == 0) return;
    tk_step(site, location, [&] { check(l.flush()); });
}

Presentation pending_presentation() { return {SB.FORE, SB.BACK, SB.BRIGHT, SB.BLINK, SB.BEEP, SB.CENTER, SB.TABCOL}; }

Presentation pending_presentation(int16_t fore) {
    Presentation p = pending_presentation();
    p.fore = fore;
    return p;
}

namespace {

// Not owned: it points at the text being sent, and null makes line_in_hand fall back to OUTLINE.
const std::string* text_in_hand = nullptr;

}  // namespace

void stand_in_session(const Presentation& p) {
    SB.FORE = p.fore;
    SB.BACK = p.back;
    SB.BRIGHT = p.bright;
    SB.BLINK = p.blink;
    SB.BEEP = p.beep;
    SB.CENTER = p.center;
    SB.TABCOL = p.tabcol;
}

const std::string& line_in_hand() { return text_in_hand ? *text_in_hand : SB.OUTLINE; }

// The outer text is remembered, so an output started inside another gives it back when done; the
// text must outlive this object.
TextInHand::TextInHand(const std::string& text) : saved_(text_in_hand) { text_in_hand = &text; }

TextInHand::~TextInHand() { release(); }

void TextInHand::release() {
    // After an early release the destructor must not set the pointer a second time.
    if (released_) return;
    released_ = true;
    text_in_hand = saved_;
}

void put_owned_text(std::string& text, const Presentation& p, LineEnd end) {
    stand_in_session(p);
    TextInHand in_hand(text);
    SET_COLORS();
    SCRN_POS();
    if (SB.CENTER == 1) CENT(text);
    const bool line_end = end == LineEnd::CrLf;
    if (SB.LOCAL == 0) {
        if (line_end) {
            add_bell(SB.ATTRSEQ);
            detail::check_carrier();
            caller_send_parts({tab_text(), SB.ATTRSEQ, text, "\r\n"}, Site::OutPut, loc::OutPut);
        } else {
            detail::check_carrier();
            add_bell(SB.ATTRSEQ);
            caller_send_parts({tab_text(), SB.TUNE, SB.ATTRSEQ, text}, Site::OutNcr, loc::OutNcr);
        }
    }
    if (!line_end) SB.TUNE.clear();
    in_hand.release();
    terminal_state.LOCALLINE.swap(text);
    text.clear();
    terminal_state.CHAINED = 1;
    console_half(line_end);
    if (line_end) {
        glance_sysop_key();
        time_between_lines();
        // A sequence built after the line went out (by the status clock) never
        // reaches the caller: make the next line send its colours again.
        if (!SB.ATTRSEQ.empty()) detail::invalidate_colours();
    }
    SB.FORE = 3;
    SB.BACK = 0;
    SB.ATTRSEQ.clear();
    if (line_end) SB.ERRCOUNT = 0;
    terminal_state.POSCOL = 0;
}

void put_text(std::string_view text, const Presentation& p, LineEnd end) {
    // Copied before OUTLINE is cleared, since text may be a view of OUTLINE itself.
    std::string owned(text);
    SB.OUTLINE.clear();
    put_owned_text(owned, p, end);
}

void put_console_text(std::string_view text, const Presentation& p, LineEnd end) {
    stand_in_session(p);
    terminal_state.LOCALLINE = text;
    console_half(end == LineEnd::CrLf);
}

void send_piece(int16_t fore, std::string_view text, bool line_end) {
    put_text(text, pending_presentation(fore), line_end ? LineEnd::CrLf : LineEnd::None);
}

void resumed_line() {
    // Each piece resets the foreground to 3, so each one names its own colour.
    send_piece(7, "The ");
    send_piece(6, SB.PROGNAME);
    send_piece(2, " DOOR ");
    send_piece(7, "program has been resumed . . .", true);
}

namespace {

void dispatch_sysop_key(const std::string& key) {
    terminal_state.CURKEY = key;
    detail::function_key();
    // Extended keys the dispatcher did not take are of no use as type-ahead.
    if (!terminal_state.CURKEY.empty() && terminal_state.CURKEY[0] != '\0')
        terminal_state.KEYBUF += terminal_state.CURKEY;
    terminal_state.CURKEY.clear();
}

}  // namespace

void poll_sysop_key() {
    std::string key;
    if (poll_local_key(key)) dispatch_sysop_key(key);
}

void time_between_lines() {
    const double now = platform::clock().coarse_now();
    if (now - terminal_state.CLOCKGLANCED < ClockGlanceTime && now >= terminal_state.CLOCKGLANCED) return;
    terminal_state.CLOCKGLANCED = now;
    detail::show_clock();
}

void glance_sysop_key() {
    std::string key;
    if (glance_local_key(key)) dispatch_sysop_key(key);
}

bool plain_line_ready() {
    const bool position_due = SB.COL > 0 && SB.COL < 80 && SB.ROW > 0 && SB.ROW < 24;
    return SB.FORE == 3 && SB.BACK == 0 && SB.BRIGHT == 1 && SB.BLINK == 0 && terminal_state.LASTFORE == SB.FORE &&
           terminal_state.LASTBACK == SB.BACK && terminal_state.LASTBRIGHT == SB.BRIGHT &&
           terminal_state.LASTBLINK == SB.BLINK && SB.BEEP == 0 && SB.CENTER != 1 && SB.TABCOL <= 1 && !position_due &&
           SB.ATTRSEQ.empty() && terminal_state.LOCALSEQ.empty() && SB.OUTLINE.empty() && terminal_state.CHAINED == 0 &&
           (SB.DISPLAY == 0 || screen().cursor_row() <= console_scroll_bottom());
}

void put_plain_lines(std::string_view lines, const LinesShape& shape) {
    if (lines.empty()) return;
    if (SB.LOCAL == 0) {
        detail::check_carrier();
        caller_send_parts({lines}, Site::OutPut, loc::OutPut);
    }
    if (SB.DISPLAY == 1) {
        if (shape.controls) {
            console_write(lines);
        } else {
            console_write_lines(lines, shape.count, shape.wide);
        }
        CHECKSCROLL();
    }
    glance_sysop_key();
    time_between_lines();
    if (!SB.ATTRSEQ.empty()) detail::invalidate_colours();
    SB.ATTRSEQ.clear();
    SB.ERRCOUNT = 0;
    terminal_state.POSCOL = 0;
}

}  // namespace detail

// OUTLINE itself is handed over and comes back empty.
void OUT_PUT() { detail::put_owned_text(SB.OUTLINE, detail::pending_presentation(), detail::LineEnd::CrLf); }

void OUT_NCR() { detail::put_owned_text(SB.OUTLINE, detail::pending_presentation(), detail::LineEnd::None); }

// Shows what was put into LOCALLINE beforehand; the caller gets nothing.
void OUT_PUT_SCRN() { console_half(true); }

void OUT_NCR_SCRN() { console_half(false); }

void OUT_NCR_2425() {
    detail::console_write(terminal_state.STATNORMAL + terminal_state.STATUSTEXT);
    RESTORECURSOR();
    terminal_state.STATUSTEXT.clear();
    // The status text was drawn in its own attribute, so the colours last sent no longer hold and
    // SET_COLORS must send them again.
    detail::invalidate_colours();
    SET_COLORS();
}

void PRINT_MSG() {
    if (terminal_state.MSGPENDING != 1) return;
    // Kept here because each output below resets the colours to 3 on 0.
    int16_t fore = SB.FORE;
    int16_t back = SB.BACK;
    // Sends what OUTLINE still holds and ends that line; put_highlighted would drop it.
    OUT_PUT();
    auto alarm = detail::pending_presentation(1);
    alarm.beep = 1;
    alarm.blink = 1;
    detail::put_highlighted(terminal_state.PENDINGMSG, alarm);
    OUT_PUT();
    terminal_state.PENDINGMSG.clear();
    // The door's colours again for what it sends next.
    auto door = detail::pending_presentation(fore);
    door.back = back;
    detail::invalidate_colours();
    // An empty text carries just the colours, which go out because LASTFORE was spoilt first.
    detail::put_text({}, door, detail::LineEnd::None);
    terminal_state.MSGPENDING = 0;
}

namespace detail {

void status_write(int row, int col, const std::string& text, const std::string& seq) {
    // OUT_NCR_2425 takes its attribute from STATNORMAL, so seq stands in there for this one write.
    std::string saved = terminal_state.STATNORMAL;
    if (!seq.empty()) terminal_state.STATNORMAL = seq;
    move_cursor(row, col, false);
    terminal_state.STATUSTEXT = text;
    OUT_NCR_2425();
    terminal_state.STATNORMAL = saved;
}

}  // namespace detail

}  // namespace kestrel
