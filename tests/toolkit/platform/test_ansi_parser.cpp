/*
 * Feeds terminal output to an AnsiParser and checks the ScreenModel it draws on, a grid of 25 rows
 * by 80 columns with a cursor, a current attribute and a bell count. A table of cases states the
 * expected screen for single sequences. The same inputs are then cut up, and further streams
 * compare feeding in bulk with feeding byte by byte, which must give equal screens because the
 * parser keeps an unfinished sequence between calls. The last tests look at endless music and
 * random bytes. A test reads its result from the screen, so the screen has to outlive the parser.
 */
#include "platform/ansi_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace kestrel::platform {
namespace {

using namespace std::string_literals;

// Text expected from (row, col) on, every cell in attr unless attr is -1.
struct Probe {
    // Rows and columns count from 1, like the cursor.
    int row;
    int col;
    std::string text;
    int attr = -1;
};

// An input for a fresh screen and the state it must leave. Attributes are PC bytes: foreground in
// the low four bits, background in the next three, blink on top. Red on blue, 31;44, is therefore
// 0x14, as the PC numbers red 4 and blue 1. With 0;5;7;34, reverse first gives black on white,
// then 34 makes the foreground blue, and with blink that is 0xF1.
struct Case {
    const char* name;
    std::string input;
    int row;
    int col;
    std::vector<Probe> probes = {};
    bool cursor_visible = true;
    int bells = 0;
};

// clang-format off
const std::vector<Case> cases = {
    {"black on white on row 25", "\x1b[25;1H\x1b[0;30;47mHi", 25, 3, {{25, 1, "Hi", 0x70}}},
    {"bright yellow on black", "\x1b[0;1;33;40mX", 1, 2, {{1, 1, "X", 14}}},
    {"ansi colour order maps to pc order", "\x1b[31;44mr\x1b[0;36;43mc", 1, 3, {{1, 1, "r", 0x14}, {1, 2, "c", 0x63}}},
    {"empty sgr resets", "\x1b[1;31;44m\x1b[mA", 1, 2, {{1, 1, "A", 7}}},
    {"blink and reverse", "\x1b[0;5;7;34mZ", 1, 2, {{1, 1, "Z", 0xF1}}},
    {"params past sixteen ignored", "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31mA", 1, 2, {{1, 1, "A", 7}}},
    {"huge numbers clamp", "\x1b[99999999999999;99999999999999H", 25, 80},
    {"zero position is home", "\x1b[9;9H\x1b[0;0H", 1, 1},
    {"position defaults", "\x1b[5;5H\x1b[;7H", 1, 7},
    {"f positions like H", "\x1b[3;4f", 3, 4},
    {"moves default to one", "\x1b[5;5H\x1b[A\x1b[C", 4, 6},
    {"moves stop at top left", "\x1b[10;10H\x1b[99A\x1b[99D", 1, 1},
    {"moves stop at bottom right without scrolling", "keep\x1b[99B\x1b[99C", 25, 80, {{1, 1, "keep"}}},
    {"line feed on row 25 scrolls everything", "top\x1b[25;1H\x1b[44mbottom\n", 25, 7,
     {{1, 1, "   "}, {24, 1, "bottom", 0x17}, {25, 1, "      ", 7}}},
    {"line feed above row 25 keeps the column", "ab\ncd", 2, 5, {{2, 3, "cd"}}},
    {"past column 80 wraps", "\x1b[1;79HABC", 2, 2, {{1, 79, "AB"}, {2, 1, "C"}}},
    {"column 80 of row 25 scrolls at once", "first\x1b[25;80HZ", 25, 1, {{1, 1, "     "}, {24, 80, "Z"}}},
    {"2J clears in the current attribute and homes", "junk\x1b[44m\x1b[2J", 1, 1,
     {{1, 1, "    ", 0x17}, {25, 80, " ", 0x17}}},
    {"J erases below the cursor", "\x1b[2;1Hxx\x1b[1;1Hab\x1b[1;2H\x1b[J", 1, 2, {{1, 1, "a "}, {2, 1, "  "}}},
    {"1J erases above the cursor", "\x1b[2;1Hxyz\x1b[2;2H\x1b[1J", 2, 2, {{2, 1, "  z"}}},
    {"K erases to the end of the line", "\x1b[3;1Hhello world\x1b[3;6H\x1b[41m\x1b[K", 3, 6,
     {{3, 1, "hello", 7}, {3, 6, "      ", 0x47}, {3, 80, " ", 0x47}}},
    {"save and restore", "\x1b[5;10H\x1b[s\x1b[20;20Hx\x1b[uy", 5, 11, {{5, 10, "y"}, {20, 20, "x"}}},
    {"backspace moves left without erasing", "ab\b\b\bX", 1, 2, {{1, 1, "Xb"}}},
    {"carriage return and line feed", "ab\r\ncd", 2, 3, {{2, 1, "cd"}}},
    {"tab to the next stop", "a\tb", 1, 10, {{1, 9, "b"}}},
    {"form feed clears and homes", "abc\x0c", 1, 1, {{1, 1, "   "}}},
    {"bell rings without printing", "\a\a", 1, 1, {{1, 1, " "}}, true, 2},
    {"glyph bytes and high bytes print", "\x01\x0e\x7f\xc9\xcd", 1, 6, {{1, 1, "\x01\x0e\x7f\xc9\xcd"}}},
    {"NUL is padding", "a\0b"s, 1, 3, {{1, 1, "ab"}}},
    {"music string is skipped", "\x1b[MFT120O3L8CDE\x0eok", 1, 3, {{1, 1, "ok"}}},
    {"music cut short by a new sequence", "\x1b[MCDE\x1b[2;2Hok", 2, 4, {{2, 2, "ok"}}},
    {"M with a number is not music", "\x1b[2MA", 1, 2, {{1, 1, "A"}}},
    {"lowercase m without params is sgr", "\x1b[31m\x1b[mA", 1, 2, {{1, 1, "A", 7}}},
    {"unknown csi is consumed", "\x1b[5zA", 1, 2, {{1, 1, "A"}}},
    {"intermediate byte makes it unknown", "\x1b[2 JA", 1, 2, {{1, 1, "A"}}},
    {"esc and one byte is consumed", "\x1b" "cA", 1, 2, {{1, 1, "A"}}},
    {"private cursor hide", "\x1b[?25lA", 1, 2, {{1, 1, "A"}}, false},
    {"private cursor hide and show", "\x1b[?25l\x1b[?25h", 1, 1, {}, true},
    {"private mode does not reach the table", "ab\x1b[=7h\x1b[?2J", 1, 3, {{1, 1, "ab"}}},
    {"control byte cuts a sequence short", "\x1b[3\nA", 2, 2, {{2, 1, "A"}}},
};
// clang-format on

class AnsiParserCases : public testing::TestWithParam<Case> {};

// The cursor, its visibility and the bells are checked in every case, the cells just where a probe
// points. A probe runs along one row, so its text must end by column 80.
TEST_P(AnsiParserCases, ScreenAfterInput) {
    const Case& c = GetParam();
    ScreenModel screen;
    AnsiParser parser(screen);
    parser.feed(c.input);

    EXPECT_EQ(screen.cursor_row(), c.row);
    EXPECT_EQ(screen.cursor_col(), c.col);
    EXPECT_EQ(screen.cursor_visible(), c.cursor_visible);
    EXPECT_EQ(screen.bells(), c.bells);
    for (const Probe& p : c.probes) {
        for (size_t i = 0; i < p.text.size(); ++i) {
            const Cell& cell = screen.cell(p.row, p.col + static_cast<int>(i));
            // Without the cast a byte such as 0xC9 would be negative where char is signed and
            // would not equal the cell.
            EXPECT_EQ(cell.ch, static_cast<uint8_t>(p.text[i])) << "at " << p.row << "," << p.col + i;
            if (p.attr >= 0) {
                EXPECT_EQ(cell.attr, p.attr) << "at " << p.row << "," << p.col + i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AnsiParserCases, testing::ValuesIn(cases), testsupport::case_name<Case>);

// Stops at the first difference and names it. The current attribute is compared as well as the
// cells, since a wrong one would show only in text printed later.
testing::AssertionResult same_screen(const ScreenModel& a, const ScreenModel& b) {
    for (int row = 1; row <= ScreenModel::Rows; ++row) {
        for (int col = 1; col <= ScreenModel::Cols; ++col) {
            if (a.cell(row, col) != b.cell(row, col))
                return testing::AssertionFailure() << "cell " << row << "," << col;
        }
    }
    if (a.cursor_row() != b.cursor_row() || a.cursor_col() != b.cursor_col()) {
        return testing::AssertionFailure() << "cursor";
    }
    if (a.attribute() != b.attribute() || a.cursor_visible() != b.cursor_visible() || a.bells() != b.bells()) {
        return testing::AssertionFailure() << "attribute, visibility or bells";
    }
    return testing::AssertionSuccess();
}

// The parser lives for this one statement and the screen is returned by value, so a sequence left
// open at the end of the input leaves no trace.
ScreenModel fed_whole(const std::string& input) {
    ScreenModel screen;
    AnsiParser(screen).feed(input);
    return screen;
}

// Every case again, cut in two at every point and fed a byte at a time.
TEST(AnsiParserSplit, AnySplitGivesTheSameScreen) {
    // Joining the inputs adds what single cases miss: a colour, a saved position or a hidden
    // cursor carried from one into the next.
    std::string all;
    for (const Case& c : cases) all += c.input;
    std::vector<std::string> inputs = {all};
    for (const Case& c : cases) inputs.push_back(c.input);

    for (const std::string& input : inputs) {
        const ScreenModel whole = fed_whole(input);
        // The cut runs from 0 to the full size, so an empty feed before or after the input is
        // tried too.
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            ScreenModel split;
            AnsiParser parser(split);
            parser.feed(std::string_view(input).substr(0, cut));
            parser.feed(std::string_view(input).substr(cut));
            ASSERT_TRUE(same_screen(whole, split)) << "cut at " << cut << " of " << testing::PrintToString(input);
        }
        ScreenModel bytewise;
        AnsiParser parser(bytewise);
        for (char ch : input) parser.feed(static_cast<uint8_t>(ch));
        ASSERT_TRUE(same_screen(whole, bytewise)) << testing::PrintToString(input);
    }
}

// Colour sequences that start with a reset, fed again and again in pieces of
// their own between other colours, give the screen a byte at a time gives.
TEST(AnsiParserSplit, RepeatedResetColoursGiveTheSameScreenAsSingleBytes) {
    // clang-format off
    const std::vector<std::string> pieces = {
        "\x1b[0;1;31m", "a", "\x1b[44m", "b", "\x1b[0;1;31m", "c", "\x1b[0;1;31;44m", "d", "\x1b[0;1;31m",
        "e", "\x1b[5m", "\x1b[0;1;31m", "f", "\x1b[0;1;31mg\x1b[0;1;31", "m", "h", "\x1b[0m", "\x1b[0;1;31mi", "\x1b[0;1;31",
        ";44mj", "\x1b[0;1;31m\x1b[0;1;31m", "k"};
    // clang-format on
    ScreenModel pieced, bytewise;
    // Both parsers keep their state over the whole list, and the screens are compared after each
    // piece. Some pieces end inside a sequence, as in 0;1;31 without its m: the colour must not
    // change until the rest arrives, which may add ;44 first.
    AnsiParser by_pieces(pieced), by_bytes(bytewise);
    for (const std::string& piece : pieces) {
        by_pieces.feed(piece);
        for (char ch : piece) by_bytes.feed(static_cast<uint8_t>(ch));
        ASSERT_TRUE(same_screen(pieced, bytewise)) << "after " << testing::PrintToString(piece);
    }
}

// Plain text is passed over many bytes at a time: a control, a line end, a
// low byte that is shown, or an 8-bit byte at any offset of a long run, and
// runs that wrap at column 80 from any column, give the screen a byte at a
// time gives.
TEST(AnsiParserSplit, LongRunsGiveTheSameScreenAsSingleBytes) {
    // clang-format off
    const std::vector<std::string> breaks = {"\r",  "\n",         "\r\n", "\r\r\n", "\b",  "\x01\x1f", "\x1b[1;31m",
                                             "\x80", "\xff", "\x1b[5C", "\x1b[2J"};
    // clang-format on
    for (const std::string& stop : breaks) {
        // Up to 40 letters put the break at different offsets of a run, and the 100 letters behind
        // it are more than a row, so they wrap from any starting column. Column 79 becomes 80 in
        // the sequence: there the first printed letter fills the row and wraps at once.
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            for (std::size_t column : {0, 30, 63, 79}) {
                // Row 25 makes the line ends and wraps scroll.
                for (int row : {3, 25}) {
                    const std::string input = "\x1b[" + std::to_string(row) + ";" + std::to_string(column + 1) + "H" +
                                              std::string(offset, 'x').append(stop).append(100, 'y').append(stop) + "z";
                    ScreenModel bytewise;
                    AnsiParser parser(bytewise);
                    for (char ch : input) parser.feed(static_cast<uint8_t>(ch));
                    ASSERT_TRUE(same_screen(fed_whole(input), bytewise)) << testing::PrintToString(input);
                }
            }
        }
    }
}

// The parser must give up on the tune by itself, as no end byte comes. The remaining letters are
// then printed and scroll the screen, which is why "ok" is expected on row 25 and not near the
// top.
TEST(AnsiParser, UnterminatedMusicDoesNotSwallowTheScreenForever) {
    ScreenModel screen;
    AnsiParser parser(screen);
    parser.feed("\x1b[M" + std::string(100000, 'C') + "\r\nok");
    EXPECT_EQ(screen.cell(25, 1).ch, 'o');
    EXPECT_EQ(screen.cell(25, 2).ch, 'k');
}

// Random bytes, weighted towards the ones that start and fill sequences.
TEST(AnsiParserFuzz, RandomBytesKeepTheCursorInBoundsAndRecover) {
    // A fixed seed repeats the same bytes on each run, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    // Escape and the bracket stand in the list three times to be drawn more often, which gets the
    // parser into sequences.
    const std::string alphabet = "\x1b\x1b\x1b[[[;;0123456789?MmHJKABCDsu\x0e\x0c\r\n\b\t\a\xff\x80 x";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::bernoulli_distribution weighted(0.7);

    for (int round = 0; round < 200; ++round) {
        ScreenModel screen;
        AnsiParser parser(screen);
        for (int i = 0; i < 4000; ++i) {
            // The cursor is checked after each byte, because a later position command could hide
            // that it had left the screen.
            parser.feed(static_cast<uint8_t>(weighted(rng) ? alphabet[pick(rng)] : any_byte(rng)));
            ASSERT_GE(screen.cursor_row(), 1);
            ASSERT_LE(screen.cursor_row(), ScreenModel::Rows);
            ASSERT_GE(screen.cursor_col(), 1);
            ASSERT_LE(screen.cursor_col(), ScreenModel::Cols);
        }
        // Whatever state the stream left, ending music and clearing works.
        parser.feed("\x0e\x1b[0m\x1b[2Jok");
        // The 0x0E ends a tune or cuts an open sequence short; if it prints as a glyph instead,
        // the clear wipes it. The reset comes before the clear so that the blanks and the text get
        // attribute 7. The clear also homes the cursor, which puts "ok" in columns 1 and 2 and
        // leaves the cursor in 3.
        EXPECT_EQ(screen.cell(1, 1).ch, 'o');
        EXPECT_EQ(screen.cell(1, 2).attr, 7);
        EXPECT_EQ(screen.cell(25, 80).ch, ' ');
        EXPECT_EQ(screen.cursor_col(), 3);
    }
}

}  // namespace
}  // namespace kestrel::platform
