/*
 * Pins down the exact bytes sent to the caller, and what the local screen shows, for each way of
 * putting out a line. A test fills fields of the shared session block SB, calls an output routine
 * and compares what take_output returns, which also empties the buffer for the next step. Colours
 * are sent only when they change, so many tests begin with an empty OUT_PUT to get the defaults
 * out of the way. The last test sends the same lines through the session block and through the
 * output core and requires equal results.
 */
#include <gtest/gtest.h>

#include <array>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

using namespace kestrel;
using detail::terminal_state;
using testsupport::Session;

namespace {

// Each sequence begins with 0, which resets all attributes, so it sets the colour completely
// whatever came before.
const std::string Y = "\x1b[0;1;33;40m";  // bright yellow on black, the default
const std::string W = "\x1b[0;1;37;40m";
const std::string C = "\x1b[0;1;36;40m";
const std::string G = "\x1b[0;1;32;40m";
const std::string R = "\x1b[0;1;31;40m";

std::string row_text(int row) {
    auto t = detail::screen().row_text(row);
    return std::string(t.begin(), t.end());
}

class LineOutput : public ::testing::Test {
protected:
    void SetUp() override { s.begin_terminal(); }
    std::string sent() { return s.take_output(); }
    Session s;
};

// The second line carries no colour sequence because nothing changed since the first. The screen
// cell says 14 where the sequence says 33: screen attributes number yellow as 6, and 8 is added
// for bright.
TEST_F(LineOutput, DefaultColourOnceThenPlainLines) {
    SB.OUTLINE = "Hello";
    OUT_PUT();
    SB.OUTLINE = "World";
    OUT_PUT();
    EXPECT_EQ(sent(), Y + "Hello\r\n" + "World\r\n");
    EXPECT_TRUE(SB.OUTLINE.empty());
    EXPECT_EQ(SB.FORE, 3);
    EXPECT_EQ(SB.BRIGHT, 1);
    EXPECT_EQ(SB.TABCOL, 1);
    EXPECT_EQ(row_text(1).substr(0, 5), "Hello");
    EXPECT_EQ(detail::screen().cell(1, 1).attr, 14);  // bright yellow on black
}

// FORE and BLINK fall back to their defaults after one line, so the next line needs a full colour
// sequence again to undo them.
TEST_F(LineOutput, PerLineRequestsAreOneShot) {
    SB.FORE = 1;
    SB.BLINK = 1;
    SB.OUTLINE = "Alarm";
    OUT_PUT();
    SB.OUTLINE = "Calm";
    OUT_PUT();
    EXPECT_EQ(sent(), "\x1b[0;1;5;31;40mAlarm\r\n" + Y + "Calm\r\n");
    EXPECT_EQ(SB.BLINK, 0);
}

TEST_F(LineOutput, BellWithEmptyLine) {
    OUT_PUT();
    sent();
    SB.BEEP = 1;
    OUT_PUT();
    EXPECT_EQ(sent(), "\a\r\n");
    // Set again because the request for a bell is used up by the line before. OUT_NCR sends the
    // bell alone, without a line end.
    SB.BEEP = 1;
    OUT_NCR();
    EXPECT_EQ(sent(), "\a");
    EXPECT_EQ(detail::screen().bells(), 0) << "the console never beeps for a line the caller hears";
}

TEST_F(LineOutput, TabColumnOnBothSides) {
    OUT_PUT();
    sent();
    // A column is reached by sending one space fewer than its number, so 5 gives four spaces.
    // Columns 0 and 1 both give none.
    SB.TABCOL = 5;
    SB.OUTLINE = "text";
    OUT_PUT();
    EXPECT_EQ(sent(), "    text\r\n");
    EXPECT_EQ(row_text(2).substr(0, 8), "    text");
    for (int tab : {0, 1}) {
        SB.TABCOL = static_cast<int16_t>(tab);
        SB.OUTLINE = "x";
        OUT_NCR();
        EXPECT_EQ(sent(), "x");
    }
}

TEST_F(LineOutput, ClearScreenHomesTheCursor) {
    struct Case {
        int16_t ansi;
        std::string bytes;
    };
    // With ANSI the colour is sent again after the clear and home sequences, even though it was
    // already out. Without ANSI the caller gets the form feed alone, but the local screen is
    // cleared and homed in both cases.
    const Case cases[] = {{1, "\f\x1b[2J\x1b[H" + Y}, {0, "\f"}};
    for (const auto& c : cases) {
        SB.ANSI = c.ansi;
        SB.OUTLINE = "some text";
        OUT_PUT();
        sent();
        CLR_SCRN();
        EXPECT_EQ(sent(), c.bytes) << "ANSI " << c.ansi;
        EXPECT_EQ(detail::screen().cursor_row(), 1);
        EXPECT_EQ(detail::screen().cursor_col(), 1);
        EXPECT_EQ(row_text(1).substr(0, 9), std::string(9, ' '));
    }
}

TEST_F(LineOutput, NonAnsiCallerGetsPositionsButNoAttributes) {
    SB.ANSI = 0;
    // Makes the colours due again, so that their absence below comes from ANSI being 0 and not
    // from their having been sent already.
    detail::invalidate_colours();
    SB.ROW = 5;
    SB.COL = 10;
    SB.FORE = 2;
    SB.OUTLINE = "Here";
    OUT_PUT();
    EXPECT_EQ(sent(), "\x1b[5;10HHere\r\n");
    // A position that has been used is kept with its sign turned. Values below 1 are ignored as
    // positions, so the next line is not moved there again.
    EXPECT_EQ(SB.ROW, -5);
    EXPECT_EQ(SB.COL, -10);
    EXPECT_EQ(row_text(5).substr(9, 4), "Here");
}

TEST_F(LineOutput, PositionsOutsideTheWindowAreIgnored) {
    OUT_PUT();
    sent();
    // Row 24 belongs to the status lines and column 80 is just past the last one accepted; 0 and
    // negative values ask for no position. In each case the text goes out where the cursor stands.
    for (auto [row, col] : {std::pair<int16_t, int16_t>{24, 1}, {1, 80}, {0, 5}, {-3, 5}}) {
        SB.ROW = row;
        SB.COL = col;
        SB.OUTLINE = "x";
        OUT_NCR();
        EXPECT_EQ(sent(), "x") << row << "," << col;
    }
}

// Text in the colour of its background could not be read, so blue on blue becomes blue on black.
// In the second part BRIGHT is 1, yet the sequence has no 1 in it.
TEST_F(LineOutput, SameForeAndBackGivesBlackBackground) {
    SB.FORE = 4;
    SB.BACK = 4;
    SB.OUTLINE = "x";
    OUT_NCR();
    EXPECT_EQ(sent(), "\x1b[0;1;34;40mx");
    SB.FORE = 0;
    SB.BRIGHT = 1;
    SB.OUTLINE = "y";
    OUT_NCR();
    EXPECT_EQ(sent(), "\x1b[0;30;40my") << "black is never bold";
}

// OUT_PUT leaves TUNE waiting; OUT_NCR sends it ahead of the text and empties it, so it is played
// once.
TEST_F(LineOutput, TuneGoesOutWithTheNextNcrOnly) {
    OUT_PUT();
    sent();
    SB.TUNE = "<tune>";
    SB.OUTLINE = "a";
    OUT_PUT();
    EXPECT_EQ(sent(), "a\r\n");
    EXPECT_EQ(SB.TUNE, "<tune>");
    SB.OUTLINE = "b";
    OUT_NCR();
    EXPECT_EQ(sent(), "<tune>b");
    EXPECT_TRUE(SB.TUNE.empty());
}

// Row 24 is filled directly, in the status line's attribute, before 40 lines scroll the window
// above it. The last line ends on row 22, because its line end moves the cursor on to the empty
// row 23.
TEST_F(LineOutput, ScrollingKeepsTheStatusLines) {
    detail::screen().set_cursor(24, 1);
    detail::screen().set_attribute(112);
    detail::console_write(std::string(79, 'S'));
    detail::screen().set_cursor(1, 1);
    for (int i = 1; i <= 40; ++i) {
        SB.OUTLINE = "line " + std::to_string(i);
        OUT_PUT();
    }
    EXPECT_EQ(row_text(22).substr(0, 7), "line 40");
    EXPECT_EQ(row_text(23).substr(0, 7), "       ");
    EXPECT_EQ(row_text(24).substr(0, 3), "SSS");
    EXPECT_EQ(detail::screen().cell(24, 79).attr, 112);
    EXPECT_EQ(detail::screen().cursor_row(), 23);
}

// With no caller on the line, the bell sounds at the console, the reverse of BellWithEmptyLine.
TEST_F(LineOutput, LocalSessionWritesNothingToTheLineAndBeepsAtTheConsole) {
    Session local(false);
    local.begin_terminal();
    SB.BEEP = 1;
    SB.OUTLINE = "ding";
    OUT_PUT();
    EXPECT_EQ(detail::screen().bells(), 1);
}

struct ColorCheckCase {
    const char* name;
    int16_t fore;
    int16_t blink;
    int16_t center;
    std::string text;
    // The exact bytes, colour sequences included; COLOR_CHK adds no line end.
    std::string expected;
};

class ColorCheck : public ::testing::TestWithParam<ColorCheckCase> {};

// The cases show the colours chosen inside marks: white for the marks, red for digits, cyan for
// single capitals, green for a word such as exit. An opening mark that is never closed leaves the
// line plain, while a closing mark alone still colours the key before it, as in F10). Centring
// counts only the visible text: 30 characters on 80 columns give 25 spaces.
TEST_P(ColorCheck, ExactBytes) {
    Session s;
    s.begin_terminal();
    const auto& c = GetParam();
    SB.FORE = c.fore;
    SB.BLINK = c.blink;
    SB.CENTER = c.center;
    SB.OUTLINE = c.text;
    COLOR_CHK();
    EXPECT_EQ(s.take_output(), c.expected);
    EXPECT_TRUE(SB.OUTLINE.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Examples, ColorCheck,
    ::testing::Values(
        ColorCheckCase{"AnyKey", 2, 1, 1, "Press <any key> to continue...",
                       G + std::string(25, ' ') + "Press " + W + "<" + "\x1b[0;1;5;35;40many key" + W + ">" + G +
                           " to continue..."},
        ColorCheckCase{"YesNo", 3, 0, 0, "Is this correct (Y/N)? ",
                       Y + "Is this correct " + W + "(" + C + "Y" + Y + "/" + C + "N" + W + ")" + Y + "? "},
        ColorCheckCase{"Selection", 3, 0, 0, "Selection (1-9, 0-exit): ",
                       Y + "Selection " + W + "(" + R + "1" + W + "-" + R + "9" + Y + ", " + R + "0" + W + "-" + G +
                           "exit" + W + ")" + Y + ": "},
        ColorCheckCase{"OpenMarkOnly", 3, 0, 0, "a (b c", Y + "a (b c"},
        ColorCheckCase{"MixedKey", 3, 0, 0, "F10)", C + "F" + R + "10" + W + ")"}),
    [](const auto& i) { return std::string(i.param.name); });
// clang-format on

}  // namespace

// The toolkit's own lines go through the output core with a presentation;
// a door puts the same into the session block and calls OUT.PUT or OUT.NCR
// (OUT.PUT.SCRN or OUT.NCR.SCRN for the console alone). Both ways must send
// the same bytes to both sides and leave the session block alike, whatever
// the door left pending.
TEST(OutputCore, APresentationActsLikeTheSessionBlocksFields) {
    struct Case {
        const char* name;
        detail::Presentation p;
        detail::LineEnd end;
        const char* pending;  // OUTLINE the door left unsent
    };
    // Builds a Presentation from its defaults and changes only the fields a case is about.
    auto with = [](auto set) {
        detail::Presentation p;
        set(p);
        return p;
    };
    // clang-format off
    const Case cases[] = {
        {"defaults", {}, detail::LineEnd::CrLf, ""},
        {"red blinking with a bell", with([](auto& p) { p.fore = 1; p.blink = 1; p.beep = 1; }), detail::LineEnd::CrLf, ""},
        {"no line end, blue back", with([](auto& p) { p.fore = 7; p.back = 4; }), detail::LineEnd::None, ""},
        {"bright 2 is not bright", with([](auto& p) { p.fore = 6; p.bright = 2; }), detail::LineEnd::CrLf, ""},
        {"centred", with([](auto& p) { p.center = 1; }), detail::LineEnd::CrLf, ""},
        {"tab column", with([](auto& p) { p.fore = 2; p.tabcol = 12; }), detail::LineEnd::None, ""},
        {"a pending line is dropped", with([](auto& p) { p.fore = 5; }), detail::LineEnd::CrLf, "left over"},
    };
    // clang-format on
    const std::string text = "Thank you for using TESTDOOR";
    for (const bool console_only : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (console_only ? ", console only" : ""));
            // What one run leaves behind: the bytes for the caller, the copy of the console
            // output, and the session block fields that the two ways must leave alike.
            struct Seen {
                std::string caller, console, outline;
                std::array<int16_t, 7> fields{};
            };
            // Sends the text one way, through the core or through the session block, each time in
            // a new Session, so that neither run inherits colours or fields from the other.
            auto run = [&](bool core) {
                Session s;
                s.begin_terminal();
                std::string console;
                detail::io_config().console_copy = &console;
                s.take_output();
                // Set for both ways. For the caller's line the door then overwrites it with its
                // own text, so the core must drop it too; for the console alone the text travels
                // in LOCALLINE instead.
                SB.OUTLINE = c.pending;
                const bool crlf = c.end == detail::LineEnd::CrLf;
                if (core && console_only) {
                    detail::put_console_text(text, c.p, c.end);
                } else if (core) {
                    detail::put_text(text, c.p, c.end);
                } else {
                    SB.FORE = c.p.fore;
                    SB.BACK = c.p.back;
                    SB.BRIGHT = c.p.bright;
                    SB.BLINK = c.p.blink;
                    SB.BEEP = c.p.beep;
                    SB.CENTER = c.p.center;
                    SB.TABCOL = c.p.tabcol;
                    if (console_only) {
                        terminal_state.LOCALLINE = text;
                        crlf ? OUT_PUT_SCRN() : OUT_NCR_SCRN();
                    } else {
                        SB.OUTLINE = text;
                        crlf ? OUT_PUT() : OUT_NCR();
                    }
                }
                // The copy goes to a string local to this lambda, so the pointer must be cleared
                // before the string goes out of scope.
                detail::io_config().console_copy = nullptr;
                return Seen{s.take_output(),
                            console,
                            SB.OUTLINE,
                            {SB.FORE, SB.BACK, SB.BRIGHT, SB.BLINK, SB.BEEP, SB.CENTER, SB.TABCOL}};
            };
            const Seen door = run(false);
            const Seen core = run(true);
            EXPECT_EQ(core.caller, door.caller);
            EXPECT_EQ(core.console, door.console);
            EXPECT_EQ(core.outline, door.outline);
            EXPECT_EQ(core.fields, door.fields);
            // Two empty results would also be equal, so this makes sure that the text really
            // reached the side being tested.
            EXPECT_NE((console_only ? door.console : door.caller).find("Thank you"), std::string::npos);
        }
}
