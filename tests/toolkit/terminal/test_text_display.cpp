/*
 * Checks what a caller and the local console receive when READ_TXT displays a text file. A test
 * writes files into a scratch directory, runs a block through the Session with a script of prompts
 * to expect and keys to type, then searches what the caller got or inspects the console screen.
 * SB, terminal_state and supervision_state are globals that tests set directly, before the block
 * that depends on them.
 */
#include <gtest/gtest.h>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "supervision/supervision_state.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "terminal/terminal_state.h"

using namespace kestrel;
using detail::terminal_state;
using detail::supervision_state;
using testsupport::expect;
using testsupport::Session;
using testsupport::type;

namespace {

std::string numbered_lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

class TextDisplay : public ::testing::Test {
protected:
    void SetUp() override { s.begin_terminal(); }
    // READ_TXT gets a modifiable local copy here, where AConstantNamesTheFile passes a literal. A
    // display that stops for a key needs a script.
    int show(const std::string& name, std::vector<testsupport::Step> script = {}) {
        return s.run_block(
            [&] {
                std::string n = name;
                READ_TXT(n);
            },
            std::move(script));
    }
    // Declared before the session so that it is destroyed after it, and the files outlast the
    // session.
    testsupport::ScratchDir dir;
    Session s;
};

// A door names the file with a constant as well as with a field.
TEST_F(TextDisplay, AConstantNamesTheFile) {
    dir.write("MENU", "the menu\r\n");
    s.run_block([] { READ_TXT("MENU"); });
    EXPECT_NE(s.caller_text().find("the menu"), std::string::npos);
}

TEST_F(TextDisplay, TwentyOneLinesShowWithoutAPause) {
    dir.write("MENU", numbered_lines(21));
    show("MENU");
    std::string text = s.caller_text();
    EXPECT_NE(text.find("line 21"), std::string::npos);
    EXPECT_EQ(text.find("to continue"), std::string::npos);
}

// A file's lines reach the caller and the console exactly as OUT.PUT of each
// line would send them, however many go out together: long ones that wrap
// on the console and scroll it, a coloured one, and more text than one piece.
TEST_F(TextDisplay, LinesGoOutAsOutPutOfEachWouldSendThem) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 21; ++i) lines.push_back("line " + std::to_string(i) + " " + std::string(i * 97 % 700, 'a'));
    lines[7] = "\x1b[1;31mred\x1b[0m and plain";
    std::string file;
    for (const auto& l : lines) file += l + "\r\n";
    dir.write("MENU", file);

    s.run_block([&] {
        DISP2425();
        CLR_SCRN();
        for (const auto& l : lines) {
            SB.OUTLINE = l;
            OUT_PUT();
        }
        // READ_TXT is expected to finish with one more OUT_PUT after the last line, so the
        // reference run does too.
        OUT_PUT();
    });
    const std::string by_line = s.take_output();
    // A copy, because the second run draws on the same screen.
    const platform::ScreenModel by_line_screen = detail::screen();

    s.run_block([&] {
        DISP2425();
        CLR_SCRN();
        std::string name = "MENU";
        READ_TXT(name);
    });
    EXPECT_EQ(s.take_output(), by_line);
    const platform::ScreenModel& shown = detail::screen();
    for (int row = 1; row <= platform::ScreenModel::Rows; ++row)
        for (int col = 1; col <= platform::ScreenModel::Cols; ++col)
            ASSERT_EQ(shown.cell(row, col), by_line_screen.cell(row, col)) << row << "," << col;
    EXPECT_EQ(shown.cursor_row(), by_line_screen.cursor_row());
    EXPECT_EQ(shown.cursor_col(), by_line_screen.cursor_col());
}

TEST_F(TextDisplay, TwentyTwoLinesPauseAfterTheTwentyFirst) {
    dir.write("MENU", numbered_lines(22));
    show("MENU", {expect("Press <ENTER> to continue <E> to end..."), type("\r")});
    std::string text = s.caller_text();
    auto pause = text.find("Press <ENTER>");
    EXPECT_LT(text.find("line 21"), pause);
    // Were the prompt missing, pause would be npos, the largest value, and this could not hold.
    EXPECT_GT(text.find("line 22"), pause);
    EXPECT_NE(s.caller_output().find("\f\x1b[2J", pause), std::string::npos) << "both screens cleared for the new page";
}

TEST_F(TextDisplay, AnsweringEAtThePauseEnds) {
    dir.write("MENU", numbered_lines(30));
    // The key is typed in lower case, yet SB.ANSWER must hold a capital E.
    show("MENU", {expect("<E> to end..."), type("e")});
    EXPECT_EQ(s.caller_text().find("line 22"), std::string::npos);
    EXPECT_EQ(SB.ANSWER, "E");
}

TEST_F(TextDisplay, GraphicsVariantForAnsiCallersOnly) {
    dir.write("WELCOME", "plain welcome\r\n");
    dir.write("WELCOMEG", "colour welcome\r\n");
    // The G goes at the end of the base name, before the extension: MENU.ANS becomes MENUG.ANS.
    dir.write("MENU.ANS", "plain menu\r\n");
    dir.write("MENUG.ANS", "colour menu\r\n");
    show("WELCOME");
    show("MENU.ANS");
    std::string text = s.caller_text();
    EXPECT_NE(text.find("colour welcome"), std::string::npos);
    EXPECT_NE(text.find("colour menu"), std::string::npos);
    SB.ANSI = 0;
    show("WELCOME");
    EXPECT_NE(s.caller_text().find("plain welcome"), std::string::npos);
}

TEST_F(TextDisplay, MissingFileIsReportedAndWaitsForAKey) {
    show("NOSUCH", {expect("Please notify the Sysop!"), type("x")});
    std::string text = s.caller_text();
    EXPECT_NE(text.find("NOSUCH is missing from disk!"), std::string::npos);
    EXPECT_NE(text.find("Press <any key> to continue..."), std::string::npos);
}

TEST_F(TextDisplay, EraseScreenRestartsThePage) {
    // The file has 36 lines, more than a page. Counting afresh from the erase leaves "after" and
    // 20 more, which is 21 and just fits.
    std::string file = numbered_lines(15) +
                       "before\x1b[2J"
                       "after\r\n" +
                       numbered_lines(20);
    dir.write("ART", file);
    show("ART");
    std::string text = s.caller_text();
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_NE(text.find("after"), std::string::npos);
    EXPECT_EQ(text.find("to continue"), std::string::npos) << "the count restarted at the erase";
}

TEST_F(TextDisplay, FormFeedStartsANewPageAfterAPause) {
    // Three short lines cannot fill a page, so the pause must come from the form feed.
    dir.write("PAGES", "first page\r\nend of one\fsecond page\r\nmore\r\n");
    show("PAGES", {expect("<E> to end..."), type("\r")});
    std::string text = s.caller_text();
    auto pause = text.find("Press <ENTER>");
    EXPECT_LT(text.find("end of one"), pause);
    EXPECT_GT(text.find("second page"), pause);
    EXPECT_EQ(s.caller_output().find('\f', 0), s.caller_output().find("\f\x1b[2J"))
        << "the form feed itself is not sent";
}

TEST_F(TextDisplay, StatusLinesRepairedWhenTheFilePaintsOverThem) {
    terminal_state.STATNORMAL = "\x1b[0;30;47m";
    detail::screen().set_cursor(25, 1);
    // Attribute 112 is 7 * 16 + 0, black on white, the same colours STATNORMAL selects. The file
    // paints red on blue over column 79, so finding 112 there afterwards means the line was
    // redrawn.
    detail::screen().set_attribute(112);
    detail::console_write(std::string(79, ' '));
    detail::screen().set_cursor(1, 1);
    // A screen painted down to row 25 scrolls the whole console.
    dir.write("ART", "\x1b[25;79H\x1b[0;31;44mX\r\n");
    show("ART");
    EXPECT_EQ(detail::screen().cell(25, 79).attr, 112);
    EXPECT_EQ(SB.ROW, 23) << "the next output goes to row 23";
}

TEST_F(TextDisplay, ClockStandsStillWhileAPageIsSent) {
    dir.write("MENU", numbered_lines(5));
    std::string shown = supervision_state.CLOCKSHOWN;
    // Time has to move first, or the clock text would be the same whether or not it was redrawn.
    s.clock().advance(120);
    // Set by hand to put TIME_R in the middle of a page; it must be cleared again before the real
    // display.
    terminal_state.FILESHOW = 1;
    TIME_R();
    EXPECT_EQ(supervision_state.CLOCKSHOWN, shown);
    terminal_state.FILESHOW = 0;
    show("MENU");
    EXPECT_NE(supervision_state.CLOCKSHOWN, shown) << "the clock moves again once the file is done";
    EXPECT_EQ(count(s.caller_text(), "line "), 5u);
}

}  // namespace
