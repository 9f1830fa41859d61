// The sysop's status lines: line 24 (caller, door, times) and the pages of
// line 25.
#include <cmath>
#include <string>

#include "console/console_state.h"
#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {
using detail::caller_record;
using detail::terminal_state;
using detail::supervision_state;
using detail::console_state;

namespace {

constexpr int LastColumn = 79;  // column 80 of row 25 would scroll the screen
constexpr int HelpColumn = 68;
const std::string KeyHelp = "(F5)=Shell (F4)=Page (F7)=Alarm (F8)=PCB (F9)=Disp. (F10)=Chat (Esc)=Chat OFF";
const std::string StatusBlink = "\x1b[0;5;30;47m";  // the Alt-N/Alt-X flag
const std::string StatusAlert = "\x1b[0;1;33;41m";  // the node number of a networked door
const std::string ConferenceHeader = "            (M123456789012345678901234567890123456789)     ";

// Status text never reaches column 80.
void put(int row, int col, std::string text, const std::string& seq = {}) {
    // A column outside 1 to 79 draws nothing, so callers may pass a computed column unchecked.
    // Longer text is cut: at column 73 there is room for 79 - 73 + 1 = 7 characters.
    if (col < 1 || col > LastColumn) return;
    if (text.size() > static_cast<std::size_t>(LastColumn - col + 1)) text.resize(LastColumn - col + 1);
    detail::status_write(row, col, text, seq);
}

std::string first(const std::string& text, std::size_t n) { return text.substr(0, n); }

// Works on its own copy, so the record's field keeps its blanks.
std::string trimmed(std::string text) {
    TRUN(text);
    return text;
}

// The cast drops the fraction; std::to_string on the double itself would print six decimals.
std::string whole_number(double n) { return std::to_string(static_cast<long long>(n)); }

// A text of 28 characters starts at (80 - 28) / 2 + 1 = 27; one too long to centre starts at
// column 1.
int centred_column(const std::string& text) {
    int col = (80 - static_cast<int>(text.size())) / 2 + 1;
    return col < 1 ? 1 : col;
}

void sysop_next_flag() {
    std::string flag = first(caller_record.SYSOPNEXT, 1);
    // A blank has to be written to erase a flag shown earlier; it goes out without the blinking
    // colours.
    if (flag.empty()) flag = " ";
    put(24, 73, flag, flag == " " ? std::string() : StatusBlink);
}

void help_mark() { put(25, HelpColumn, "(Home)=Help"); }

void key_help_page() { put(25, 2, KeyHelp); }

// Also fixes MARKSCOL, which marks_only uses later to redraw the marks alone. The help mark goes
// last, so it stays readable over a long text.
void normal_page() {
    std::string text = "(" + SB.LASTON + ")" + "   # On=" + caller_record.TIMESON + "  Sec(" +
                       caller_record.CONFNUMBER + ")=" + caller_record.SECURITY + "  Up=" + caller_record.UPLOADS +
                       "  Dn=" + caller_record.DOWNLOADS;
    TRUN(text);
    put(25, 3, text);
    // Text of 50 characters from column 3 ends at column 52; the marks start at 54, one blank
    // after it. The trim above keeps trailing blanks out of this count.
    console_state.MARKSCOL = static_cast<int16_t>(text.size() + 4);
    put(25, console_state.MARKSCOL, caller_record.BELLMARK + caller_record.ALARMMARK + caller_record.GRAPHMARK);
    help_mark();
}

void conference_page() {
    put(24, 3, ConferenceHeader);
    put(25, 3, "MBase Areas: " + caller_record.CONFMAP);
    help_mark();
}

void caller_page() {
    // Blanks columns 3 to 61 only, which leaves the node number and the times standing. The fields
    // then go from left to right, each covering the overrun of the one before.
    put(24, 3, std::string(59, ' '));
    put(24, 3, caller_record.BUSPHONE);
    put(24, 16, "/" + caller_record.HOMEPHONE);
    // A date never entered is stored as blanks.
    std::string expiry = trimmed(caller_record.EXPIRY).empty() ? "00-00-00" : caller_record.EXPIRY;
    put(24, 30, " E/D: " + expiry);
    // Always twelve asterisks, so neither the password nor its length appears on the screen.
    put(24, 44, " P/W: " + std::string(12, '*'));
    put(25, 3, "C1: " + caller_record.COMMENT1);
    put(25, 37, "  C2: " + caller_record.COMMENT2 + std::string(6, ' '));
}

// The toolkit, and the caller's terminal as the door found it out.
std::string identification() {
    std::string text = std::string("KESTREL door toolkit ") + toolkit_version() + " - caller: ";
    if (SB.LOCAL == 1) return text + "local";
    const detail::CallerSize size = detail::caller_size();
    text += platform::charset_name(detail::terminal_state.CHARSET);
    if (size.columns > 0 && size.rows > 0)
        return text + ", " + std::to_string(size.columns) + " x " + std::to_string(size.rows);
    return text + ", size unknown";
}

void identification_page() {
    put(25, 2, first(identification(), HelpColumn - 2));
    help_mark();
}

void memory_refused_page() {
    put(25, 5, "Insufficient memory (" + whole_number(console_state.FREEMEM) + " bytes) available for DOS exit !");
    help_mark();
}

void marks_only() {
    // normal_page sets MARKSCOL to 4 or more, so a lower value means there is no column from it to
    // draw at. The whole page is then drawn, after blanking the line here because LINE25SUB does
    // not for this page.
    if (console_state.MARKSCOL < 3) {
        put(25, 1, std::string(79, ' '));
        normal_page();
        return;
    }
    put(25, console_state.MARKSCOL, caller_record.BELLMARK + caller_record.ALARMMARK);
}

void memory_page() {
    // Text lives in the same free memory as everything else.
    auto n = static_cast<long>(console_state.FREEMEM);
    put(25, 5, "Memory Left: " + plain_integer(n) + " bytes");
    put(25, 45, "String Space Left: " + plain_integer(n) + " bytes");
}

void alias_page() {
    // Both halves of the alias must be filled; one alone counts as no alias.
    std::string text = trimmed(SB.ALIASFIRST).empty() || trimmed(SB.ALIASLAST).empty()
                           ? std::string("Caller is not using an alias")
                           : "Caller using alias: " + SB.ALIASFIRST + " " + SB.ALIASLAST;
    put(25, centred_column(text), text);
}

using detail::StatusPage;

struct Page {
    StatusPage number;
    void (*draw)();
    bool keeps_line25;  // draws single items over what line 25 shows
};

// Rows are found by number, but the normal page must stay second: page_of falls back on pages[1].
constexpr Page pages[] = {
    {StatusPage::KeyHelp, key_help_page, false},
    {StatusPage::Normal, normal_page, false},
    {StatusPage::Conferences, conference_page, false},
    {StatusPage::Caller, caller_page, false},
    {StatusPage::Identification, identification_page, false},
    {StatusPage::ShellRefused, memory_refused_page, false},
    {StatusPage::SysopNextFlag, sysop_next_flag, true},
    {StatusPage::Marks, marks_only, true},
    {StatusPage::Memory, memory_page, false},
    {StatusPage::Alias, alias_page, false},
};

// The normal page for a page not in the table.
const Page& page_of(StatusPage number) {
    for (const auto& p : pages)
        if (p.number == number) return p;
    return pages[1];
}

// Halves round up.
int rounded(double x) { return static_cast<int>(round_down(x + 0.5)); }

}  // namespace

namespace detail {
ConsoleState console_state;
}

void DISP2425() {
    int16_t fore = SB.FORE;
    int16_t back = SB.BACK;
    put(24, 62, std::string(18, ' '));
    detail::move_cursor(24, 1, false);
    TIME_R();
    std::string node = first(caller_record.NODETEXT, 2);
    node.resize(2, ' ');
    put(24, 1, node, SB.NETWORK == 1 ? StatusAlert : std::string());
    DISP24();
    LINE25SUB();
    detail::set_console_scroll_bottom(23);
    SB.FORE = fore;
    SB.BACK = back;
    detail::invalidate_colours();
    SB.ROW = 1;
    SB.COL = 1;
    detail::forget_local_line();
    // A centring request of the door is for its own next line.
    int16_t center = SB.CENTER;
    SB.CENTER = 0;
    OUT_NCR_SCRN();
    SB.CENTER = center;
}

void DISP24() {
    console_state.LINE24 = 1;
    put(24, 3, std::string(59, ' '));
    std::string head = "(" + SB.CONNECT + ") " + SB.FULLNAME;
    put(24, 3, first(head, 59));
    // First column after the name: the head starts at column 3 and adds three characters, "(", ")"
    // and a blank, to the two texts.
    const int w = static_cast<int>(SB.CONNECT.size() + SB.FULLNAME.size()) + 6;
    std::string title = SB.PROGNAME + " " + SB.PROGVER;
    TRUN(title);
    // Middle of the space from w to column 62. With w = 21 it is 20.5 + 21 = 41.5, rounded to 42,
    // and a title of 12 characters starts at 36.
    const int c = rounded((62 - w) * 0.5 + w);
    int s = rounded(c - static_cast<double>(title.size()) * 0.5);
    // A title too wide for that space starts one blank after the name and loses its end instead of
    // covering the name.
    if (w > s) s = w + 1;
    // The title ends at column 61 at the latest, whatever the rounding.
    if (s <= 61) put(24, s, first(title, static_cast<std::size_t>(62 - s)));
    put(24, 68, first(caller_record.LOGONTIME, 5));
    sysop_next_flag();
    put(24, 62, first(supervision_state.LEFTSHOWN, 5));
    put(24, 74, first(supervision_state.CLOCKSHOWN, 5));
}

void LINE25SUB() {
    // CONSOLEBUSY keeps a call made during a redraw from starting another one; that call returns
    // with nothing drawn.
    if (SB.DISPLAY == 0 || console_state.CONSOLEBUSY == 1) return;
    int16_t fore = SB.FORE;
    int16_t back = SB.BACK;
    console_state.CONSOLEBUSY = 1;
    GETCURSOR();
    detail::move_cursor(terminal_state.CURROW, terminal_state.CURCOL, false);
    const Page& page = page_of(console_state.STATPAGE);
    if (!page.keeps_line25) put(25, 1, std::string(79, ' '));
    page.draw();
    SB.FORE = fore;
    SB.BACK = back;
    detail::invalidate_colours();
    console_state.CONSOLEBUSY = 0;
    RESTORECURSOR();
}

}  // namespace kestrel
