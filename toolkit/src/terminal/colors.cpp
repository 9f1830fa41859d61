#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {
using detail::terminal_state;

namespace {

// The mask keeps the result within the eight ANSI colours: 12 gives '4'.
char digit(int16_t colour) { return static_cast<char>('0' + (colour & 7)); }

// ESC "[0" [";1"] [";5"] ";3"fore ";4"back "m" into seq, keeping its storage:
// made on the stack and assigned at once, as every erase of the screen sends
// the colours again.
void assign_colours(std::string& seq, bool bright, bool blink, int16_t fore, int16_t back) {
    char text[16] = {'\x1b', '[', '0'};
    std::size_t n = 3;
    if (bright) {
        text[n++] = ';';
        text[n++] = '1';
    }
    if (blink) {
        text[n++] = ';';
        text[n++] = '5';
    }
    for (const char c : {';', '3', digit(fore), ';', '4', digit(back), 'm'}) text[n++] = c;
    seq.assign(text, n);
}

// Key characters get the colour of their class; B is the colour of the text
// around the key.
int16_t class_colour(char c, int16_t base, bool alternate, int16_t group) {
    // Each class has a second colour for when the first equals the surrounding text: capitals are
    // 6, but 3 on a base of 6.
    if (c >= 'A' && c <= 'Z') return base == 6 ? 3 : 6;
    if (c >= 'a' && c <= 'z') {
        if (alternate) return base == 6 ? 3 : 6;
        return base == 2 ? 5 : 2;
    }
    if (c >= '0' && c <= '9') return base == 1 ? 4 : 1;
    // A blank joins the group before it, which saves a colour change.
    if (c == ' ') return group;
    return base;
}

// Sends piece without a line end in colour fore (set_colours false: as the
// colours stand), then clears the per-piece requests.
void flush_piece(const std::string& piece, int16_t fore, bool set_colours) {
    detail::TextInHand in_hand(piece);
    if (set_colours) {
        SB.FORE = fore;
        SET_COLORS();
    }
    if (SB.LOCAL == 0) {
        detail::check_carrier();
        detail::caller_send(detail::tab_text() + SB.ATTRSEQ + piece, detail::Site::Other, detail::loc::ColorChk);
    }
    if (SB.DISPLAY == 1) {
        detail::console_write(detail::tab_text() + terminal_state.LOCALSEQ + piece);
        CHECKSCROLL();
    }
    SB.ATTRSEQ.clear();
    terminal_state.LOCALSEQ.clear();
    SB.TABCOL = 1;
    SB.BLINK = 0;
}

void highlight_piece(const std::string& piece, int16_t fore, int16_t blink = 0) {
    if (piece.empty()) return;
    // Set for every piece, because flush_piece clears it after sending.
    SB.BLINK = blink;
    flush_piece(piece, fore, true);
}

}  // namespace

void SET_COLORS() {
    if (SB.FORE == terminal_state.LASTFORE && SB.BACK == terminal_state.LASTBACK &&
        SB.BRIGHT == terminal_state.LASTBRIGHT && SB.BLINK == terminal_state.LASTBLINK)
        return;
    // Mono leaves only 0 and 7. Colours 4 on 3 both become 7, and the equality test below then
    // makes the background 0, so it must come after this step.
    if (terminal_state.LOCALCOLOR == detail::local_colour::Mono) {
        if (SB.FORE != 0) SB.FORE = 7;
        if (SB.BACK != 0) SB.BACK = 7;
    }
    if (SB.BACK == SB.FORE) SB.BACK = 0;
    // BRIGHT 2 does not count as bright here; put_highlighted turns it into 1 before any colour is
    // set.
    const bool bright = SB.BRIGHT == 1 && SB.FORE != 0;
    const bool blink = SB.BLINK == 1;
    if (SB.ANSI == 1) {
        assign_colours(SB.ATTRSEQ, bright, blink, SB.FORE, SB.BACK);
    } else {
        SB.ATTRSEQ.clear();
    }
    if (terminal_state.LOCALCOLOR == detail::local_colour::Full) {
        assign_colours(terminal_state.LOCALSEQ, bright, blink, SB.FORE, SB.BACK);
    } else {
        assign_colours(terminal_state.LOCALSEQ, bright, blink, terminal_state.LOCALFORE, 0);
    }
    // The adjusted values are stored, and SB holds them too, so an unchanged request compares
    // equal next time.
    terminal_state.LASTFORE = SB.FORE;
    terminal_state.LASTBACK = SB.BACK;
    terminal_state.LASTBRIGHT = SB.BRIGHT;
    terminal_state.LASTBLINK = SB.BLINK;
}

// Accepts columns 1 to 79 and rows 1 to 23; anything else leaves the cursor alone.
void SCRN_POS() {
    if (!(SB.COL > 0 && SB.COL < 80 && SB.ROW > 0 && SB.ROW < 24)) return;
    detail::move_cursor(SB.ROW, SB.COL, terminal_state.CURSORON == 1);
    terminal_state.POSCOL = SB.COL;
    GETCURSOR();
    std::string seq = "\x1b[" + std::to_string(SB.ROW) + ";" + std::to_string(SB.COL) + "H";
    // Negating marks the request as done: row 5 becomes -5, which fails the range test on a second
    // call but keeps the number.
    SB.ROW = static_cast<int16_t>(-SB.ROW);
    SB.COL = static_cast<int16_t>(-SB.COL);
    SB.TABCOL = 0;
    // The position goes in front so that any colour sequence already waiting takes effect at the
    // new place.
    SB.ATTRSEQ = seq + SB.ATTRSEQ;
    terminal_state.LOCALSEQ = seq + terminal_state.LOCALSEQ;
}

void COLOR_CHK() {
    std::string text;
    text.swap(SB.OUTLINE);
    detail::put_highlighted(text, detail::pending_presentation());
}

namespace detail {

// Splits the line at brackets and sends each part in its own colour. With base 7, "(Q)uit" gives
// "(" in 7, "Q" in 6, ")" in 7 and "uit" in 7. A '-' also closes a key, so both ends of "(A-Z)"
// are coloured.
void put_highlighted(std::string_view line, const Presentation& p) {
    stand_in_session(p);
    SB.OUTLINE.clear();
    bool alternate = false;
    if (SB.BRIGHT == 2) {
        SB.BRIGHT = 1;
        alternate = true;
    }
    // Blinking is held back for the key characters; brackets and plain text are sent without it.
    int16_t saved_blink = SB.BLINK;
    SB.BLINK = 0;
    SCRN_POS();
    std::string rest(line);
    if (SB.CENTER == 1) CENT(rest);

    // The pending position goes out alone, before any colour.
    flush_piece({}, SB.FORE, false);
    // Makes the first piece carry a full colour sequence, whatever was in force before.
    detail::invalidate_colours();

    const int16_t base = SB.FORE;
    while (!rest.empty()) {
        auto open = rest.find_first_of("([<");
        auto close = rest.find_first_of(")]>-");
        if (open != std::string::npos && close != std::string::npos && open < close) {
            highlight_piece(rest.substr(0, open), base);
            highlight_piece(rest.substr(open, 1), 7);
            rest.erase(0, open + 1);
        } else if (close != std::string::npos) {
            std::string key = rest.substr(0, close);
            std::string group;
            int16_t group_colour = 0;
            // Neighbours of one colour go out as one piece: with base 7, "F1 " becomes "F" in 6
            // and "1 " in 1.
            for (char c : key) {
                int16_t colour = class_colour(c, base, alternate, group_colour);
                if (!group.empty() && colour != group_colour) {
                    highlight_piece(group, group_colour, saved_blink);
                    group.clear();
                }
                group_colour = colour;
                group += c;
            }
            highlight_piece(group, group_colour, saved_blink);
            highlight_piece(rest.substr(close, 1), 7);
            rest.erase(0, close + 1);
        } else {
            highlight_piece(rest, base);
            rest.clear();
        }
        // The pieces left their own colour in SB.FORE, and the session's must come back.
        SB.FORE = base;
    }
    SB.FORE = base;
}

}  // namespace detail

void CLR_SCRN() {
    int16_t fore = SB.FORE;
    int16_t back = SB.BACK;
    if (SB.LOCAL == 0) {
        detail::check_carrier();
        // xterm-class terminals leave the cursor where it was on an erase.
        std::string seq(1, '\f');
        if (SB.ANSI == 1) seq += "\x1b[2J\x1b[H";
        detail::caller_send(seq, detail::Site::Other, detail::loc::ClrScrn);
    }
    if (SB.DISPLAY == 0) return;
    detail::set_console_scroll_bottom(23);
    QSCROLL(1, 1, 23, 80, 7, 0);
    detail::move_cursor(1, 1, terminal_state.CURSORON == 1);
    GETCURSOR();
    SB.FORE = fore;
    SB.BACK = back;
    detail::invalidate_colours();
    OUT_NCR();
}

void CLR_FULLSCRN() {
    if (SB.DISPLAY == 0) return;
    detail::set_console_scroll_bottom(25);
    QSCROLL(1, 1, 25, 80, 7, 0);
    GETCURSOR();
    RESTORECURSOR();
    detail::show_status_lines();
}

void CHECKSCROLL() {
    GETCURSOR();
    if (terminal_state.CURROW > detail::console_scroll_bottom()) {
        bool visible = SB.DISPLAY == 1 ? detail::screen().cursor_visible() : false;
        QSCROLL(1, 1, detail::console_scroll_bottom(), 80, 7, 1);
        detail::move_cursor(detail::console_scroll_bottom(), 1, visible);
        GETCURSOR();
    }
}

void GETCURSOR() {
    int16_t page = 0;
    QGETCURS(terminal_state.CURROW, terminal_state.CURCOL, page);
}

// Puts back the saved position, visibility and shape, then reads the position again so the copy
// matches the screen.
void RESTORECURSOR() {
    auto& s = detail::screen();
    s.set_cursor(terminal_state.CURROW, terminal_state.CURCOL);
    s.set_cursor_visible(terminal_state.CURSORON == 1);
    s.set_cursor_shape(terminal_state.CURSTART, terminal_state.CURSTOP);
    GETCURSOR();
}

namespace detail {

TerminalState terminal_state;

// Does not touch CURROW and CURCOL, so callers follow it with GETCURSOR.
void move_cursor(int row, int col, bool visible) {
    auto& s = screen();
    s.set_cursor(row, col);
    s.set_cursor_visible(visible);
}

}  // namespace detail

}  // namespace kestrel
