/*
 * Checks the two status lines the console keeps on rows 24 and 25 of its emulated screen. Tests
 * put values into the shared state (SB, caller_record, console_state, terminal_state), call a
 * drawing routine, then read cells back through text_at, row_text and cell. DISP2425 draws both
 * lines in full and DISP24 is used for the upper one, while LINE25SUB draws whichever page
 * STATPAGE selects, so STATPAGE has to be set before that call. Rows and columns count from 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_state.h"
#include "console_fixture.h"
#include "core/state.h"
#include "session/session_state.h"
#include "terminal/terminal_state.h"

using namespace kestrel;
using namespace consoletest;
using detail::caller_record;
using detail::terminal_state;
using detail::console_state;
using Page = detail::StatusPage;

namespace {

// 44 characters, drawn from column 3, so the text ends at column 46.
const std::string NormalText = "(01-12-89)   # On=17  Sec(0)=20  Up=3  Dn=42";
// Column of the first mark. Two marks of three characters fill columns 48 to 53, and "(GR)"
// follows at 54.
constexpr int MarksCol = 48;

class StatusLines : public ConsoleTest {};

TEST_F(StatusLines, BothLinesCellByCell) {
    // Parks the cursor away from the corner, so that finding it at 1,1 afterwards proves DISP2425
    // moved it there.
    detail::screen().set_cursor(10, 5);
    DISP2425();
    const auto& scr = detail::screen();
    for (int row : {24, 25}) {
        for (int col = 1; col <= 79; ++col) EXPECT_EQ(scr.cell(row, col).attr, StatusAttr) << row << "," << col;
        EXPECT_EQ(scr.cell(row, 80).attr, 7) << "column 80 is never written";
    }
    EXPECT_EQ(text_at(24, 1, 2), "1 ");
    EXPECT_EQ(text_at(24, 3, 18), "(38400) John Smith");
    EXPECT_EQ(text_at(24, 21, 15), std::string(15, ' '));
    EXPECT_EQ(text_at(24, 36, 13), "Test Door 1.0");
    EXPECT_EQ(text_at(24, 62, 5), "01:00");
    EXPECT_EQ(text_at(24, 68, 5), "11:45");
    EXPECT_EQ(text_at(24, 73, 1), " ");
    EXPECT_EQ(text_at(24, 74, 5), "12:00");
    EXPECT_EQ(text_at(25, 1, 2), "  ");
    EXPECT_EQ(text_at(25, 3, NormalText.size()), NormalText);
    EXPECT_EQ(console_state.MARKSCOL, MarksCol);
    // Starts one column before the marks: seven blanks cover the gap at 47 and both empty marks at
    // 48 to 53, then "(GR)" takes 54 to 57.
    EXPECT_EQ(text_at(25, MarksCol - 1, 11), "       (GR)");
    EXPECT_EQ(text_at(25, 68, 11), "(Home)=Help");
    EXPECT_EQ(console_state.LINE24, 1);
    // Scrolling has to end at row 23, or door output would push the status lines up the screen.
    EXPECT_EQ(kestrel::detail::console_scroll_bottom(), 23);
    EXPECT_EQ(scr.cursor_row(), 1);
    EXPECT_EQ(scr.cursor_col(), 1);
    EXPECT_TRUE(s.take_output().empty()) << "the caller never sees the status lines";
}

TEST_F(StatusLines, NodeOnAMultiNodeSystemIsAnAlert) {
    struct Case {
        int16_t network;
        std::string node;
        int attr;
    };
    // The alert colour needs a nonzero NETWORK: the same node text "5 " is an alert with 1 and
    // plain with 0. The plain case comes second, so it also proves that a redraw clears the
    // earlier alert.
    for (const Case& c : {Case{1, "5 ", AlertAttr}, Case{0, "5 ", StatusAttr}, Case{1, "12", AlertAttr}}) {
        SB.NETWORK = c.network;
        caller_record.NODETEXT = c.node;
        DISP2425();
        const auto& scr = detail::screen();
        EXPECT_EQ(text_at(24, 1, 2), c.node);
        EXPECT_EQ(scr.cell(24, 1).attr, c.attr) << c.node << " network " << c.network;
        EXPECT_EQ(scr.cell(24, 2).attr, c.attr);
        // The alert colour covers the two node columns and stops there.
        EXPECT_EQ(scr.cell(24, 3).attr, StatusAttr);
    }
}

struct TitleCase {
    const char* name;
    std::string connect, fullname, progname, progver;
    // Screen column of the first visible character of the title. In the long case "(38400) " and
    // the 25-letter name fill columns 3 to 35, column 36 stays blank, and the title gets 37 to 61,
    // which is 25 characters.
    int column;
    std::string shown;
};

class TitlePlacement : public ConsoleTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitlePlacement, CentredOrAfterTheName) {
    const auto& c = GetParam();
    SB.CONNECT = c.connect;
    SB.FULLNAME = c.fullname;
    SB.PROGNAME = c.progname;
    SB.PROGVER = c.progver;
    DISP24();
    EXPECT_EQ(text_at(24, c.column - 1, 1), " ");
    EXPECT_EQ(text_at(24, c.column, c.shown.size()), c.shown);
    EXPECT_EQ(text_at(24, 62, 5), "01:00") << "the time left is not overwritten";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TitlePlacement,
    ::testing::Values(TitleCase{"Short", "38400", "John Smith", "Test Door", "1.0", 36, "Test Door 1.0"},
                      TitleCase{"NoVersion", "2400 ", "Ann Lee", "  Souk", "", 38, "Souk"},
                      // The title starts after one blank column and ends at column 61.
                      TitleCase{"LongNameLongTitle", "38400", "MAXIMILIAN ALEXANDER VONB",
                                "The Grand Bazaar of Everything Anyone Wants", "12.5", 37,
                                "The Grand Bazaar of Every"}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

struct PageCase {
    const char* name;
    Page page;
    // Paired by index with texts, so both lists need the same length.
    std::vector<std::pair<int, int>> at;  // row, column of each text below
    std::vector<std::string> texts;
    // Whether "(Home)=Help" is still at column 68 once the page is drawn.
    bool help;
};

class Pages : public ConsoleTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(Pages, DrawnAtTheirPlaces) {
    const auto& c = GetParam();
    // Draws the ordinary lines first, so the help text is already there and a page with help set
    // to false must really replace it.
    DISP2425();
    console_state.FREEMEM = 12345;
    console_state.STATPAGE = c.page;
    LINE25SUB();
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        auto [row, col] = c.at[i];
        EXPECT_EQ(text_at(row, col, c.texts[i].size()), c.texts[i]) << "piece " << i;
    }
    EXPECT_EQ(text_at(25, 68, 11) == "(Home)=Help", c.help);
    for (int col = 1; col <= 79; ++col) EXPECT_EQ(detail::screen().cell(25, col).attr, StatusAttr);
}

// On the Conferences page twelve blanks and a parenthesis start at column 3, which puts M at
// column 16 and the digit 5 at 21. The X for each sits in the same column one row below.
INSTANTIATE_TEST_SUITE_P(
    Table, Pages,
    ::testing::Values(
        PageCase{"Help",
                 Page::KeyHelp,
                 {{25, 2}},
                 {"(F5)=Shell (F4)=Page (F7)=Alarm (F8)=PCB (F9)=Disp. (F10)=Chat (Esc)=Chat OFF"},
                 false},
        PageCase{"Conferences",
                 Page::Conferences,
                 {{24, 3}, {25, 3}, {24, 16}, {25, 16}, {24, 21}, {25, 21}},
                 {"            (M123456789012345678901234567890123456789)     ", "MBase Areas: ", "M", "X", "5", "X"},
                 true},
        PageCase{"Caller",
                 Page::Caller,
                 {{24, 3}, {24, 16}, {24, 30}, {24, 44}, {25, 3}, {25, 37}},
                 {"555-123-4567", "/555-765-4321", " E/D: 12-31-89", " P/W: ************", "C1: first comment",
                  "  C2: second comment      "},
                 false},
        PageCase{"Identification", Page::Identification, {{25, 1}, {25, 2}}, {" ", "KESTREL door toolkit"}, true},
        PageCase{"MemoryRefused",
                 Page::ShellRefused,
                 {{25, 5}},
                 {"Insufficient memory (12345 bytes) available for DOS exit !"},
                 true},
        PageCase{"Memory",
                 Page::Memory,
                 {{25, 5}, {25, 45}},
                 {"Memory Left:  12345 bytes", "String Space Left:  12345 bytes"},
                 false},
        PageCase{"Unknown", static_cast<Page>(11), {{25, 3}}, {NormalText}, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StatusLines, PasswordNeverShownAndBlankExpiryIsZeros) {
    caller_record.EXPIRY = "        ";
    console_state.STATPAGE = Page::Caller;
    LINE25SUB();
    EXPECT_EQ(text_at(24, 30, 14), " E/D: 00-00-00");
    // The field starts at column 44 and " P/W: " takes six columns, so the twelve stars begin at
    // 50.
    EXPECT_EQ(text_at(24, 50, 12), std::string(12, '*'));
    // Searches all 25 rows, so a password drawn outside its own field fails too.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(row_text(row).find("SESAME"), std::string::npos);
}

TEST_F(StatusLines, IdentificationShowsTheCallersTerminal) {
    struct Case {
        int16_t local;
        kestrel::platform::Charset charset;
        int16_t columns, rows;
        std::string shown;
    };
    const std::string toolkit = std::string("KESTREL door toolkit ") + toolkit_version() + " - caller: ";
    // A size of 0 by 0 reads as unknown, and a local session shows just "local" even though a
    // character set and size are set.
    for (const Case& c : {Case{0, kestrel::platform::Charset::Utf8, 132, 50, "UTF-8, 132 x 50"},
                          Case{0, kestrel::platform::Charset::Cp437, 0, 0, "CP437, size unknown"},
                          Case{1, kestrel::platform::Charset::Cp437, 80, 25, "local"}}) {
        SB.LOCAL = c.local;
        detail::terminal_state.CHARSET = c.charset;
        detail::terminal_state.TERMCOLS = c.columns;
        detail::terminal_state.TERMROWS = c.rows;
        console_state.STATPAGE = Page::Identification;
        LINE25SUB();
        // The extra blank catches leftovers: "local" is drawn over the longer "CP437, size
        // unknown" of the case before.
        EXPECT_EQ(text_at(25, 2, toolkit.size() + c.shown.size() + 1), toolkit + c.shown + " ") << c.shown;
    }
    // The terminal state is shared, so the values set by the cases are put back.
    detail::terminal_state.CHARSET = kestrel::platform::Charset::Cp437;
    detail::terminal_state.TERMCOLS = 0;
    detail::terminal_state.TERMROWS = 0;
}

TEST_F(StatusLines, AliasPage) {
    struct Case {
        std::string first, last, shown;
    };
    const std::string none = "Caller is not using an alias";
    // Both names must hold something other than blanks to count as an alias.
    for (const Case& c : {Case{"Ali", "Baba", "Caller using alias: Ali Baba"}, Case{"Ali", "", none},
                          Case{"Ali", "   ", none}, Case{"", "Baba", none}, Case{"", "", none}}) {
        SB.ALIASFIRST = c.first;
        SB.ALIASLAST = c.last;
        console_state.STATPAGE = Page::Alias;
        LINE25SUB();
        // Both messages are 28 characters long, so (80 - 28) / 2 + 1 puts them at column 27.
        int col = (80 - static_cast<int>(c.shown.size())) / 2 + 1;
        EXPECT_EQ(text_at(25, col, c.shown.size()), c.shown) << c.first << "/" << c.last;
        EXPECT_EQ(text_at(25, col - 1, 1), " ");
    }
}

TEST_F(StatusLines, OverlongTextStopsAtColumn79WithoutScrolling) {
    detail::screen().set_cursor(1, 1);
    detail::console_write("top line");
    // With the 20-character lead-in and the blank between the names this makes 101 characters,
    // more than the line can hold.
    SB.ALIASFIRST = std::string(40, 'F');
    SB.ALIASLAST = std::string(40, 'L');
    console_state.STATPAGE = Page::Alias;
    LINE25SUB();
    // A scroll would have moved this text off row 1.
    EXPECT_EQ(text_at(1, 1, 8), "top line");
    EXPECT_EQ(text_at(25, 79, 1), "L");
    EXPECT_EQ(detail::screen().cell(25, 80).attr, 7);
}

TEST_F(StatusLines, SingleItemPagesLeaveTheRestOfTheLine) {
    DISP2425();
    const std::string line25 = row_text(25);
    caller_record.BELLMARK = "(B)";
    caller_record.ALARMMARK = "(A)";
    console_state.STATPAGE = Page::Marks;
    LINE25SUB();
    std::string expected = line25;
    // The string index is one less than the column, so index 47 is column 48. Everything outside
    // those six characters must stay as DISP2425 left it.
    expected.replace(MarksCol - 1, 6, "(B)(A)");
    EXPECT_EQ(row_text(25), expected);

    caller_record.SYSOPNEXT = "X";
    console_state.STATPAGE = Page::SysopNextFlag;
    LINE25SUB();
    // The flag belongs to row 24, so row 25 still has to match the text with the marks.
    EXPECT_EQ(row_text(25), expected);
    EXPECT_EQ(text_at(24, 73, 1), "X");
    EXPECT_EQ(detail::screen().cell(24, 73).attr, BlinkAttr);
}

TEST_F(StatusLines, NothingDrawnWhileTheDisplayIsOffOrTheConsoleBusy) {
    const std::string before = row_text(25);
    console_state.STATPAGE = Page::KeyHelp;
    // Each flag is tried alone, as either one must be enough to stop the drawing. The last call,
    // with both cleared, shows that the flags were what held it back.
    SB.DISPLAY = 0;
    LINE25SUB();
    EXPECT_EQ(row_text(25), before);
    SB.DISPLAY = 1;
    console_state.CONSOLEBUSY = 1;
    LINE25SUB();
    EXPECT_EQ(row_text(25), before);
    console_state.CONSOLEBUSY = 0;
    LINE25SUB();
    EXPECT_NE(row_text(25), before);
}

TEST_F(StatusLines, DrawingKeepsTheDoorsColoursAndCursor) {
    SB.FORE = 5;
    SB.BACK = 1;
    terminal_state.CURSORON = 1;
    detail::screen().set_cursor(7, 9);
    console_state.STATPAGE = Page::Conferences;
    LINE25SUB();
    EXPECT_EQ(SB.FORE, 5);
    EXPECT_EQ(SB.BACK, 1);
    EXPECT_EQ(detail::screen().cursor_row(), 7);
    EXPECT_EQ(detail::screen().cursor_col(), 9);
    EXPECT_TRUE(detail::screen().cursor_visible());
    // The busy flag has to be released after drawing, since a set flag blocks the next LINE25SUB.
    EXPECT_EQ(console_state.CONSOLEBUSY, 0);
    SB.OUTLINE = "after";
    OUT_NCR();
    // In a PC text attribute 0x4D is bright magenta on red. ANSI numbers those colours 5 and 1,
    // the values in FORE and BACK.
    EXPECT_EQ(detail::screen().cell(7, 9).attr, 0x4D) << "text goes on in the door's colours, not black on white";
}

}  // namespace
