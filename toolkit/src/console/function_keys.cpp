// The sysop's function keys at the local keyboard.
#include <algorithm>
#include <cstdint>
#include <string>

#include "console/console_state.h"
#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/ansi_parser.h"
#include "platform/key_decoder.h"
#include "platform/process.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {
using detail::caller_record;
using detail::terminal_state;
using detail::supervision_state;
using detail::console_state;
namespace scan = platform::scan;

namespace {

// In bytes; F5 is refused below this figure, so a reading of exactly 30000 still gets the shell.
constexpr double ShellMemoryGuard = 30000;

double free_memory() {
    return console_state.FREEMEMSOURCE ? console_state.FREEMEMSOURCE() : platform::free_memory_bytes();
}

using detail::send_piece;
using Page = detail::StatusPage;

// The default presentation is evaluated anew at each call, so it is the one pending at that
// moment.
void console_line(const std::string& text, const detail::Presentation& p = detail::pending_presentation()) {
    detail::put_console_text(text, p, detail::LineEnd::CrLf);
}

// After the shell: the door's window as it was before F5, the notices below
// it, then the line the door was on (its prompt and what was typed) again on
// both sides, so that the caller and the sysop carry on where they were.
void restore_window(const platform::ScreenModel& before) {
    auto& screen = detail::screen();
    // Rows 24 and 25 are left out, as they belong to the status lines.
    for (int row = 1; row <= 23; ++row)
        for (int col = 1; col <= platform::ScreenModel::Cols; ++col) screen.cell_at(row, col) = before.cell(row, col);
    // A cursor that stood below row 23 is brought up to it, out of the status lines. If it stood
    // inside a line, the line end that follows keeps the notices from overwriting that line.
    detail::move_cursor(std::min(before.cursor_row(), 23), before.cursor_col(), terminal_state.CURSORON == 1);
    if (before.cursor_col() > 1) console_line("");
}

// Repeats the cells left of the cursor: with the cursor in column 11, columns 1 to 10. In column 1
// there is nothing to repeat. A caller without ANSI gets the bare characters, while the console
// gets the attributes in either case.
void redraw_line(const platform::ScreenModel& before) {
    if (before.cursor_col() <= 1 || before.cursor_row() > 23) return;
    const std::string line = platform::row_with_attributes(before, before.cursor_row(), before.cursor_col() - 1);
    if (SB.LOCAL == 0) {
        CHK_CARR();
        std::string plain;
        for (int col = 1; col < before.cursor_col(); ++col)
            plain += static_cast<char>(before.cell(before.cursor_row(), col).ch);
        detail::caller_send(SB.ANSI == 1 ? line : plain, detail::Site::Other, detail::loc::Shell);
    }
    if (SB.DISPLAY == 1) {
        detail::console_write(line);
        CHECKSCROLL();
    }
    detail::invalidate_colours();
}

// A page of line 25 that is drawn once and left alone while it shows.
void show_page(Page page, bool uses_line24) {
    if (console_state.STATPAGE == page) return;
    console_state.STATPAGE = page;
    if (uses_line24) console_state.LINE24 = 0;
    LINE25SUB();
}

// F4 and F7: a drop-file flag kept as text, " 0" off and "-1" on.
void toggle_flag(std::string& field, int16_t& flag, std::string& mark, const char* on_mark) {
    bool on;
    if (field == " 0") {
        on = true;
    } else if (field == "-1") {
        on = false;
    } else {
        return;  // a field we did not write: leave it and the page alone
    }
    // LINE25SUB goes by STATPAGE, so it is set first: from the normal page just the marks are
    // redrawn, from another page the whole normal page replaces it. Marks serves for that one
    // drawing and becomes Normal again below.
    console_state.STATPAGE = (console_state.STATPAGE == Page::Normal || console_state.STATPAGE == Page::Marks)
                                 ? Page::Marks
                                 : Page::Normal;
    // Text, number and mark change together: for F4, " 0" becomes "-1", PAGEBELL becomes 1 and the
    // mark "(B)". Switching off writes three blanks, as wide as the mark they cover.
    field = on ? "-1" : " 0";
    flag = on ? 1 : 0;
    mark = on ? on_mark : "   ";
    LINE25SUB();
    console_state.STATPAGE = Page::Normal;
}

// The letter travels to SYS_NXT through SYSNEXTREQ, so it has to be stored before the call.
void sysop_next(char letter) {
    caller_record.SYSNEXTREQ = std::string(1, letter);
    SYS_NXT();
}

void alt_x_key() { sysop_next('X'); }
void alt_n_key() { sysop_next('N'); }

void f3_key() {
    static const std::string text = "Function key not operational";
    detail::status_write(25, 1, std::string(79, ' '));
    // Centred over the blanks just written: the text has 28 characters, so it starts in column (80
    // - 28) / 2 + 1 = 27.
    detail::status_write(25, (80 - static_cast<int>(text.size())) / 2 + 1, text);
    console_state.STATPAGE = Page::Notice;
}

struct KeyAction {
    uint8_t scan_code;
    void (*action)();
};

// Searched from the front by KEY_FUNCT. A key added here is taken from the input as well as acted
// on.
constexpr KeyAction key_table[] = {
    {scan::AltX, alt_x_key}, {scan::AltN, alt_n_key}, {scan::F1, F1_KEY},     {scan::F2, F2_KEY},
    {scan::F3, f3_key},      {scan::F4, F4_KEY},      {scan::F5, F5_KEY},     {scan::F6, F6_KEY},
    {scan::F7, F7_KEY},      {scan::F8, F8_KEY},      {scan::F9, F9_KEY},     {scan::F10, F10_KEY},
    {scan::Home, HOME_KEY},  {scan::Up, UP_KEY},      {scan::PgUp, PGUP_KEY}, {scan::End, END_KEY},
    {scan::Down, DN_KEY},    {scan::PgDn, PGDN_KEY},
};

}  // namespace

void KEY_FUNCT() {
    // A function key arrives as two characters, NUL and the scan code. Anything else is left in
    // CURKEY for the input code.
    if (terminal_state.CURKEY.size() != 2 || terminal_state.CURKEY[0] != '\0') return;
    GETCURSOR();
    detail::move_cursor(terminal_state.CURROW, terminal_state.CURCOL, false);
    const auto code = static_cast<uint8_t>(terminal_state.CURKEY[1]);
    bool acted = false;
    // An action may run long and nest: during F10's chat, chat_step calls KEY_FUNCT again for
    // further function keys.
    for (const auto& k : key_table) {
        if (k.scan_code == code) {
            k.action();
            acted = true;
            break;
        }
    }
    // The actions draw in colours of their own and move the cursor, so colours and cursor are set
    // afresh even if no key matched. A key that is not in the table is not dropped.
    detail::invalidate_colours();
    SET_COLORS();
    RESTORECURSOR();
    if (acted) detail::drop_key();
}

void F1_KEY() { show_page(Page::Identification, false); }

void F2_KEY() { show_page(Page::Alias, false); }

void F4_KEY() { toggle_flag(caller_record.PAGEBELLFIELD, SB.PAGEBELL, caller_record.BELLMARK, "(B)"); }

// The screen is copied before it is wiped, since restore_window and redraw_line both work from
// that copy. The caller's notice is flushed before the shell starts, and the console is suspended
// for as long as the shell runs.
void F5_KEY() {
    if (console_state.CONSOLEBUSY == 1) return;
    console_state.FREEMEM = free_memory();
    // Too little memory changes the status page and nothing else; the caller sees no notice.
    if (console_state.FREEMEM < ShellMemoryGuard) {
        console_state.STATPAGE = Page::ShellRefused;
        LINE25SUB();
        return;
    }
    const platform::ScreenModel before = detail::screen();
    detail::set_console_scroll_bottom(25);
    QSCROLL(1, 1, 25, 80, 7, 0);
    detail::move_cursor(1, 1, terminal_state.CURSORON == 1);
    GETCURSOR();
    SB.ATTRSEQ.clear();
    SB.OUTLINE.clear();
    OUT_PUT();
    send_piece(7, SB.SYSOPFIRST);
    send_piece(3, " has exited to DOS . . ");
    send_piece(6, "Please wait . .", true);
    console_line("");
    console_line("Enter EXIT to return to the " + SB.PROGNAME + " DOOR");
    for (int i = 0; i < 4; ++i) console_line("");
    detail::caller_flush(detail::Site::Other, detail::loc::Shell);

    detail::console_suspend();
    int status = platform::run_shell();
    detail::console_resume();
    // A negative status means that the shell did not run. The failure is raised after
    // console_resume, so that it meets a working console.
    detail::tk_step(detail::Site::Other, detail::loc::Shell, [status] {
        if (status < 0) raise_failure(fail::FileNotFound, "command interpreter");
    });

    CLR_FULLSCRN();
    if (SB.DISPLAY == 1) restore_window(before);
    send_piece(7, SB.SYSOPFIRST);
    send_piece(3, " has returned from DOS", true);
    OUT_PUT();
    detail::resumed_line();
    OUT_PUT();
    // Comes last so that the interrupted line stands below the notices, ready to be typed on.
    redraw_line(before);
}

// The reading is taken when the page comes up and stays as it is while the page shows; F6 pressed
// again does not renew it.
void F6_KEY() {
    if (console_state.STATPAGE == Page::Memory) return;
    console_state.FREEMEM = free_memory();
    show_page(Page::Memory, false);
}

void F7_KEY() { toggle_flag(caller_record.ALARMFIELD, SB.ALARM, caller_record.ALARMMARK, "(A)"); }

// CONSOLEBUSY stays 1 on purpose of the guard: until free_console clears it, neither F8 nor F5
// starts again. Output still pending is thrown away so that the farewell does not follow half a
// line.
void F8_KEY() {
    if (console_state.CONSOLEBUSY != 0) return;
    console_state.CONSOLEBUSY = 1;
    detail::mark_forced_exit();
    SB.ATTRSEQ.clear();
    SB.OUTLINE.clear();
    OUT_PUT();
    send_piece(6, SB.SYSOPFIRST);
    send_piece(3, " has requested that you ");
    send_piece(1, "return ");
    send_piece(3, "to ");
    send_piece(7, SB.BBSNAME + " . . .", true);
    detail::end_with_farewell();
}

// Refused during chat, just as F10 refuses to start a chat with the display off. DISPLAYFIELD
// keeps the same state as text, "-1" on and " 0" off, and changes along with SB.DISPLAY.
void F9_KEY() {
    if (console_state.CHAT == 1) return;
    if (SB.DISPLAY == 0) {
        SB.DISPLAY = 1;
        caller_record.DISPLAYFIELD = "-1";
        console_state.STATPAGE = Page::Normal;
        CLR_FULLSCRN();
        auto white = detail::pending_presentation(7);
        white.back = 0;
        console_line("(Screen Display On)", white);
        console_line("");
        detail::invalidate_colours();
        SB.OUTLINE.clear();
        OUT_NCR();
        GETCURSOR();
        // The cursor comes back only if an input is in progress.
        if (terminal_state.INMODE != detail::InputMode::None) detail::set_cursor_on(1);
        return;
    }
    SB.DISPLAY = 0;
    caller_record.DISPLAYFIELD = " 0";
    detail::set_console_scroll_bottom(25);
    QSCROLL(1, 1, 25, 80, 7, 0);
    detail::set_cursor_on(0);
    detail::move_cursor(1, 1, false);
    GETCURSOR();
}

void HOME_KEY() {
    if (console_state.LINE24 != 1) {
        console_state.STATPAGE = Page::KeyHelp;
        GETCURSOR();
        DISP24();
        LINE25SUB();
    } else if (console_state.STATPAGE != Page::KeyHelp) {
        console_state.STATPAGE = Page::KeyHelp;
        LINE25SUB();
    }
}

void PGUP_KEY() { show_page(Page::Conferences, true); }

void END_KEY() {
    // The old page is kept because STATPAGE must already be Normal when LINE25SUB draws, while the
    // choice below depends on what was showing.
    const Page page = console_state.STATPAGE;
    console_state.STATPAGE = Page::Normal;
    if (page == Page::Notice || page == Page::Normal || page == Page::SysopNextFlag || page == Page::Marks) return;
    if (console_state.LINE24 == 1) {
        LINE25SUB();
    } else {
        GETCURSOR();
        DISP24();
        LINE25SUB();
    }
}

void PGDN_KEY() { show_page(Page::Caller, true); }

// Alt-N and Alt-X: the sysop's flag for after the call, set, changed or
// cleared, and redrawn alone.
void SYS_NXT() {
    // STATPAGE is borrowed to have the flag alone redrawn, then put back, so the page on show does
    // not change.
    const Page kept = console_state.STATPAGE;
    console_state.STATPAGE = Page::SysopNextFlag;
    const std::string& r = caller_record.SYSNEXTREQ;
    std::string& c = caller_record.SYSOPNEXT;
    // The same letter twice clears the flag, the other letter replaces it: blank and N give N, N
    // and N give blank, N and X give X. A stored value other than these is left as it is.
    if (r == "N" || r == "X") {
        if (c == " ")
            c = r;
        else if (c == "N" || c == "X")
            c = c == r ? " " : r;
    }
    LINE25SUB();
    console_state.STATPAGE = kept;
}

}  // namespace kestrel
