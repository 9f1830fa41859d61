/*
 * Presses the sysop's function keys and checks what each does to the status lines, the session
 * state and the caller's output. Simple keys go straight to KEY_FUNCT through press(); those that
 * run a shell, end the door or interrupt an input run inside run_block, which reports an exit
 * status and feeds a script. The fixture draws the normal status page first, so the tests can tell
 * a redraw from an untouched row. Settings live in global state that the status page, the caller
 * record and the session block share.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console_fixture.h"
#include "core/state.h"
#include "supervision/supervision_state.h"
#include "support/fixtures.h"
#include "terminal/terminal_state.h"

using namespace kestrel;
using namespace consoletest;
using detail::caller_record;
using detail::terminal_state;
using detail::supervision_state;
using detail::console_state;
using Page = detail::StatusPage;
namespace scan = platform::scan;
using testsupport::expect;
using testsupport::key;
using testsupport::type;

namespace {

// Column of the first mark on row 25: "(B)" takes 48 to 50 and "(A)", at offset 3, takes 51 to 53.
constexpr int MarksCol = 48;
// Bright yellow, white, cyan, green and red on black, byte for byte as the caller gets them.
const std::string Y = "\x1b[0;1;33;40m";
const std::string W = "\x1b[0;1;37;40m";
const std::string C = "\x1b[0;1;36;40m";
const std::string G = "\x1b[0;1;32;40m";
const std::string R = "\x1b[0;1;31;40m";

class FunctionKeys : public ConsoleTest {
protected:
    // The base must fill the caller record first, because DISP2425 draws the name, dates and marks
    // from it.
    void SetUp() override {
        ConsoleTest::SetUp();
        DISP2425();
    }
};

// Cells of rows 24 and 25 that differ between two snapshots, as "row,col".
std::vector<std::string> changed_cells(const std::vector<std::string>& before) {
    // before holds row 24 at index 0 and row 25 at index 1. Only characters are compared, so a
    // change of colour alone isn't reported. Columns in the result count from 1.
    std::vector<std::string> changed;
    for (int row : {24, 25}) {
        std::string now = row_text(row);
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != before[static_cast<std::size_t>(row - 24)][i])
                changed.push_back(std::to_string(row) + "," + std::to_string(i + 1));
    }
    return changed;
}

// An extended key is a zero byte followed by a scan code. A consumed key leaves CURKEY empty, and
// everything else must stay there for the door to read.
TEST_F(FunctionKeys, OnlyExtendedKeysOfTheTableAreConsumed) {
    terminal_state.CURKEY = "a";
    KEY_FUNCT();
    EXPECT_EQ(terminal_state.CURKEY, "a");
    terminal_state.CURKEY = fkey(scan::Left);
    KEY_FUNCT();
    EXPECT_EQ(terminal_state.CURKEY, fkey(scan::Left));
    // A lone zero byte has no scan code after it, so it must be left as it is.
    terminal_state.CURKEY = std::string(1, '\0');
    KEY_FUNCT();
    EXPECT_EQ(terminal_state.CURKEY.size(), 1u);
    double allowed = supervision_state.ALLOWED;
    press(scan::Up);
    EXPECT_TRUE(terminal_state.CURKEY.empty());
    // Up grants five minutes, in seconds, and Down takes the same amount back.
    EXPECT_EQ(supervision_state.ALLOWED, allowed + 300);
    press(scan::Down);
    EXPECT_EQ(supervision_state.ALLOWED, allowed);
}

TEST_F(FunctionKeys, KeysKeepTheCursorAndItsVisibility) {
    terminal_state.CURSORON = 1;
    detail::screen().set_cursor(12, 30);
    // Three of these redraw status lines and Left isn't in the table; either way the cursor must
    // end where the door had put it.
    for (uint8_t k : {scan::F1, scan::PgUp, scan::End, scan::Left}) {
        press(k);
        EXPECT_EQ(detail::screen().cursor_row(), 12);
        EXPECT_EQ(detail::screen().cursor_col(), 30);
        EXPECT_TRUE(detail::screen().cursor_visible());
    }
}

// field and flag point into the global session state, so a test sees their values after the key
// press, not those at the time the parameters were built.
struct ToggleCase {
    const char* name;
    uint8_t scan_code;
    // The setting as two characters of text, "-1" for on and " 0" for off; flag holds the same
    // setting as 1 or 0.
    std::string* field;
    int16_t* flag;
    int offset;
    std::string mark;
};

class Toggles : public FunctionKeys, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(Toggles, OnPageTwoOnlyTheMarkChanges) {
    const auto& c = GetParam();
    const int col = MarksCol + c.offset;
    std::vector<std::string> before{row_text(24), row_text(25)};
    press(c.scan_code);
    EXPECT_EQ(*c.field, "-1");
    EXPECT_EQ(*c.flag, 1);
    EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    EXPECT_EQ(text_at(25, col, 3), c.mark);
    // The scan runs left to right, so the list is in column order: for the alarm "25,51", "25,52",
    // "25,53". Any other cell in it would mean that the row was drawn anew.
    EXPECT_EQ(changed_cells(before),
              (std::vector<std::string>{"25," + std::to_string(col), "25," + std::to_string(col + 1),
                                        "25," + std::to_string(col + 2)}));
    // The second press must restore both rows exactly, not merely remove the mark.
    press(c.scan_code);
    EXPECT_EQ(*c.field, " 0");
    EXPECT_EQ(*c.flag, 0);
    EXPECT_TRUE(changed_cells(before).empty());
}

TEST_P(Toggles, OnTheHelpPageTheNormalPageComesBackWithTheMark) {
    const auto& c = GetParam();
    // The help text covers row 25, so the key has to bring the normal page back before its mark
    // can be seen.
    press(scan::Home);
    ASSERT_EQ(console_state.STATPAGE, Page::KeyHelp);
    press(c.scan_code);
    EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    EXPECT_EQ(text_at(25, 3, 10), "(01-12-89)");
    EXPECT_EQ(text_at(25, MarksCol + c.offset, 3), c.mark);
    EXPECT_EQ(text_at(25, 68, 11), "(Home)=Help");
}

TEST_P(Toggles, AFieldOfAnotherValueIsLeftAlone) {
    const auto& c = GetParam();
    *c.field = "XY";
    std::vector<std::string> before{row_text(24), row_text(25)};
    press(c.scan_code);
    // Just "-1" and " 0" are switched. With other text in the field the key changes neither the
    // field, the flag nor the screen.
    EXPECT_EQ(*c.field, "XY");
    EXPECT_EQ(*c.flag, 0);
    EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    EXPECT_TRUE(changed_cells(before).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Toggles,
    ::testing::Values(ToggleCase{"PageBell", scan::F4, &caller_record.PAGEBELLFIELD, &SB.PAGEBELL, 0, "(B)"},
                      ToggleCase{"Alarm", scan::F7, &caller_record.ALARMFIELD, &SB.ALARM, 3, "(A)"}),
    [](const auto& p) { return std::string(p.param.name); });

// Alt-N and Alt-X share one field: the same key twice clears it to a blank, and the other key
// replaces the letter. The mark blinks while a letter is set.
TEST_F(FunctionKeys, SysopNextFlag) {
    struct Case {
        std::vector<uint8_t> keys;
        std::string flag;
        int attr;
    };
    for (const Case& c :
         {Case{{scan::AltN}, "N", BlinkAttr}, Case{{scan::AltN, scan::AltN}, " ", StatusAttr},
          Case{{scan::AltN, scan::AltX}, "X", BlinkAttr}, Case{{scan::AltX, scan::AltX}, " ", StatusAttr}}) {
        // The case before may have left a letter, which would turn the first press into a clear.
        caller_record.SYSOPNEXT = " ";
        const std::string line25 = row_text(25);
        for (uint8_t k : c.keys) press(k);
        EXPECT_EQ(caller_record.SYSOPNEXT, c.flag);
        EXPECT_EQ(text_at(24, 73, 1), c.flag);
        EXPECT_EQ(detail::screen().cell(24, 73).attr, c.attr);
        EXPECT_EQ(row_text(25), line25);
        EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    }
}

TEST_F(FunctionKeys, PageKeysSelectTheirPages) {
    struct Case {
        uint8_t scan_code;
        Page page;
        int16_t line24;
    };
    // The cases run on one after another, each from the page before. LINE24 is 0 while a page has
    // its own text on row 24, so Home after PgDn also shows that it returns to 1.
    for (const Case& c :
         {Case{scan::F1, Page::Identification, 1}, Case{scan::F2, Page::Alias, 1}, Case{scan::F6, Page::Memory, 1},
          Case{scan::PgUp, Page::Conferences, 0}, Case{scan::PgDn, Page::Caller, 0}, Case{scan::Home, Page::KeyHelp, 1},
          Case{scan::End, Page::Normal, 1}}) {
        press(c.scan_code);
        EXPECT_EQ(console_state.STATPAGE, c.page) << int(c.scan_code);
        EXPECT_EQ(console_state.LINE24, c.line24) << int(c.scan_code);
    }
}

TEST_F(FunctionKeys, PageKeyAgainDoesNotRedraw) {
    press(scan::F1);
    // Written straight into the screen model: a redraw of the page would overwrite it, so its
    // survival proves that the second press drew nothing.
    detail::screen().cell_at(25, 2).ch = '#';
    press(scan::F1);
    EXPECT_EQ(text_at(25, 2, 1), "#");
}

TEST_F(FunctionKeys, EndAfterF3KeepsTheMessage) {
    press(scan::F3);
    const std::string text = "Function key not operational";
    EXPECT_EQ(console_state.STATPAGE, Page::Notice);
    // 26 blanks, 28 characters of text and 26 blanks make up the 80 columns, so the message starts
    // in column 27.
    EXPECT_EQ(row_text(25), std::string(26, ' ') + text + std::string(25, ' ') + " ");
    press(scan::End);
    EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    // End changes the page but leaves the message standing in its columns.
    EXPECT_EQ(text_at(25, 27, text.size()), text);
}

TEST_F(FunctionKeys, PgUpThenEndRedrawsBothLines) {
    press(scan::PgUp);
    EXPECT_EQ(text_at(24, 15, 3), "(M1");
    EXPECT_EQ(text_at(25, 3, 13), "MBase Areas: ");
    // The conference page took both rows, so redrawing row 25 alone would leave its text on row
    // 24.
    press(scan::End);
    EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    EXPECT_EQ(console_state.LINE24, 1);
    EXPECT_EQ(text_at(24, 3, 18), "(38400) John Smith");
    EXPECT_EQ(text_at(24, 36, 13), "Test Door 1.0");
    EXPECT_EQ(text_at(25, 3, 10), "(01-12-89)");
}

TEST_F(FunctionKeys, HomeAfterPgDnRedrawsLineTwentyFour) {
    press(scan::PgDn);
    EXPECT_EQ(text_at(24, 3, 12), "555-123-4567");
    // Help itself is drawn on row 25. Row 24 comes back because the caller page had replaced it.
    press(scan::Home);
    EXPECT_EQ(text_at(24, 3, 18), "(38400) John Smith");
    EXPECT_EQ(text_at(25, 2, 10), "(F5)=Shell");
}

TEST_F(FunctionKeys, ShellRefusedWithTooLittleMemory) {
    // One byte under the limit: 29999 is refused here, and 30000 is accepted in ShellAndBack.
    console_state.FREEMEMSOURCE = [] { return 29999.0; };
    press(scan::F5);
    EXPECT_EQ(console_state.STATPAGE, Page::ShellRefused);
    EXPECT_EQ(text_at(25, 5, 58), "Insufficient memory (29999 bytes) available for DOS exit !");
    EXPECT_TRUE(s.take_output().empty()) << "no shell, nothing to the caller";
}

// Sets SHELL for the life of the object, then restores the former value, or removes the variable
// if there was none, so that later tests see the environment unchanged.
class ShellVariable {
public:
    explicit ShellVariable(const char* value) {
        // The old value is copied before setenv, since the pointer from getenv may not outlive the
        // change.
        if (const char* old = std::getenv("SHELL")) old_ = old, had_ = true;
        setenv("SHELL", value, 1);
    }
    ~ShellVariable() {
        if (had_)
            setenv("SHELL", old_.c_str(), 1);
        else
            unsetenv("SHELL");
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST_F(FunctionKeys, ShellAndBack) {
    // A shell that ends at once, so the notices of leaving and returning both come without further
    // keys.
    ShellVariable shell("/bin/true");
    console_state.FREEMEMSOURCE = [] { return 30000.0; };
    s.run_block([] { press(scan::F5); });
    std::string out = s.take_output();
    EXPECT_NE(out.find(W + "Sam" + Y + " has exited to DOS . . " + C + "Please wait . .\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(W + "Sam" + Y + " has returned from DOS\r\n\r\n" + W + "The " + C + "Test Door" + G + " DOOR " +
                       W + "program has been resumed . . .\r\n" + Y + "\r\n"),
              std::string::npos)
        << out;
    // Scrolling is confined to rows 1 to 23 again, which keeps the door's output off the status
    // lines.
    EXPECT_EQ(kestrel::detail::console_scroll_bottom(), 23);
    EXPECT_EQ(text_at(24, 3, 18), "(38400) John Smith") << "status lines redrawn";
}

// F5 at a prompt: the door's screen comes back, the notices go below it, and
// the prompt with what was typed so far is drawn again on both sides; the
// answer goes on from there.
TEST_F(FunctionKeys, ShellGivesBackTheScreenAndThePrompt) {
    ShellVariable shell("/bin/true");
    console_state.FREEMEMSOURCE = [] { return 1e9; };
    DISP2425();
    for (int i = 1; i <= 5; ++i) {
        SB.OUTLINE = "shop line " + std::to_string(i);
        OUT_PUT();
    }
    s.take_output();
    // Foreground 2 gives the prompt bright green, which the redrawn prompt must have again
    // although the notices change colours in between.
    SB.FORE = 2;
    SB.OUTLINE = "Your choice? ";
    // Waiting for the echoed "b" makes F5 arrive with exactly two letters typed. The "c" comes
    // after the return, so the answer shows that the earlier letters were kept.
    s.run_block([] { IN_PUT(); }, {expect("Your choice? "), type("ab"), expect("b"), key(fkey(scan::F5)),
                                   expect("program has been resumed"), type("c\r")});
    EXPECT_EQ(SB.ANSWER, "ABC");
    std::string text = s.caller_text();
    auto resumed = text.find("program has been resumed . . .\r\n\r\n");
    ASSERT_NE(resumed, std::string::npos) << text;
    // 34 is the length of the text searched for above: 30 characters and two line ends. The next
    // 16 are the 13 of the prompt, the two letters drawn again and the echoed "c".
    EXPECT_EQ(text.substr(resumed + 34, 16), "Your choice? abc") << "the prompt is drawn again for the caller";
    EXPECT_NE(s.caller_output().find(G + "Your choice? "), std::string::npos) << "in its own colours";

    int first = 0;
    // rfind with position 0 tests for a prefix. The row isn't fixed, as it depends on what was on
    // the screen before.
    for (int row = 1; row <= 23 && !first; ++row)
        if (row_text(row).rfind("shop line 1", 0) == 0) first = row;
    ASSERT_GT(first, 0) << "the door's screen is back";
    // clang-format off
    const std::vector<std::string> expected = {"shop line 5", "Your choice? ab", "Sam has returned from DOS", "",
                                               "The Test Door DOOR program has been resumed . . .", "",
                                               "Your choice? abc"};
    // clang-format on
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string row = row_text(first + 4 + static_cast<int>(i));
        // For a blank row the search gives npos, and adding 1 wraps it to 0, so the result is an
        // empty string.
        EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), expected[i]) << "row " << first + 4 + i;
    }
    EXPECT_EQ(text_at(24, 3, 18), "(38400) John Smith");
}

TEST_F(FunctionKeys, ShellThatCannotStartGoesToTheFailureHandler) {
    // Made before the failure, so that the error file is written into this directory.
    testsupport::ScratchDir dir;
    ShellVariable shell("/nonexistent/shell");
    console_state.FREEMEMSOURCE = [] { return 1e9; };
    int status = s.run_block([] { press(scan::F5); });
    EXPECT_EQ(status, exit_status::Failure);
    std::string text = s.caller_text();
    EXPECT_NE(text.find("Please notify SysOp: Pgm failure in Test Door"), std::string::npos) << text;
    EXPECT_NE(text.find("Error  53 in line  4150"), std::string::npos) << text;
    EXPECT_TRUE(dir.exists("KESTREL.ERR"));
}

TEST_F(FunctionKeys, F8ReturnsTheCallerWithTheFarewell) {
    int status = s.run_block([] { press(scan::F8); });
    EXPECT_EQ(status, exit_status::Normal);
    EXPECT_EQ(supervision_state.FORCEDEXIT, 1);
    std::string out = s.take_output();
    const std::string line = C + "Sam" + Y + " has requested that you " + R + "return " + Y + "to " + W +
                             "Test BBS . . .\r\n";
    auto at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    // The farewell is searched from the request line on, which also proves the order of the two.
    // Colour codes inside it would break the plain search.
    std::string rest = testsupport::strip_ansi(out.substr(at));
    EXPECT_NE(rest.find("Thank you for using Test Door !"), std::string::npos);
    EXPECT_NE(rest.find("Returning to Test BBS."), std::string::npos);
}

TEST_F(FunctionKeys, F9SwitchesTheDisplayOffAndOn) {
    press(scan::F9);
    EXPECT_EQ(SB.DISPLAY, 0);
    EXPECT_EQ(caller_record.DISPLAYFIELD, " 0");
    // Without status lines the whole screen scrolls, and both rows are blanked.
    EXPECT_EQ(kestrel::detail::console_scroll_bottom(), 25);
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    EXPECT_EQ(detail::screen().cell(25, 1).attr, 7);
    EXPECT_FALSE(detail::screen().cursor_visible());
    SB.OUTLINE = "unseen";
    OUT_PUT();
    EXPECT_EQ(row_text(1), std::string(80, ' ')) << "the console gets nothing while the display is off";
    EXPECT_NE(s.take_output().find("unseen"), std::string::npos);

    // Stands in for a waiting input, which is the reason why switching on again must show the
    // cursor.
    terminal_state.INMODE = detail::InputMode::Line;
    press(scan::F9);
    EXPECT_EQ(SB.DISPLAY, 1);
    EXPECT_EQ(caller_record.DISPLAYFIELD, "-1");
    EXPECT_EQ(console_state.STATPAGE, Page::Normal);
    EXPECT_EQ(kestrel::detail::console_scroll_bottom(), 23);
    EXPECT_EQ(text_at(1, 1, 19), "(Screen Display On)");
    EXPECT_EQ(detail::screen().cell(1, 1).attr, 15) << "white on black";
    EXPECT_EQ(text_at(24, 3, 18), "(38400) John Smith");
    EXPECT_EQ(detail::screen().cell(25, 3).attr, StatusAttr);
    EXPECT_EQ(terminal_state.CURSORON, 1) << "an input is in progress";
    // The earlier output was taken above, so this is all that the second F9 sent.
    EXPECT_EQ(s.take_output(), Y) << "the caller only gets the colours again";
}

TEST_F(FunctionKeys, F10WhileTheDoorPrintsDoesNothing) {
    // The key waits in the local queue until OUT_PUT looks for keys. No input is waiting then, so
    // it is consumed without starting a chat and doesn't turn up in the next answer.
    detail::push_local_key(fkey(scan::F10));
    SB.OUTLINE = "printing";
    OUT_PUT();
    EXPECT_EQ(console_state.CHAT, 0);
    EXPECT_EQ(s.take_output(), "printing\r\n");
    EXPECT_TRUE(terminal_state.KEYBUF.empty());
}

TEST_F(FunctionKeys, OrdinaryLocalKeysReachTheInput) {
    // F1 between two letters goes to the dispatcher and changes the page, while the letters around
    // it reach the answer in upper case.
    s.run_block([] { IN_PUT(); }, {key("o"), key(fkey(scan::F1)), key("k"), key("\r")});
    EXPECT_EQ(SB.ANSWER, "OK");
    EXPECT_EQ(console_state.STATPAGE, Page::Identification);
}

}  // namespace
