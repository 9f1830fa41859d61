/*
 * Runs scripted sessions in which a local F10 interrupts a waiting input, both sides type on one
 * chat line, and Esc hands the line back to the input. Most tests go through chat(), which puts
 * their steps between the opening and closing keys, then check three results: the bytes sent to
 * the caller, the console rows, and the shared session state. The order matters, because F10 has
 * an effect only once the prompt is out and the input waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_state.h"
#include "console_fixture.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

using namespace kestrel;
using namespace consoletest;
using detail::terminal_state;
using detail::supervision_state;
using detail::console_state;
namespace scan = platform::scan;
using testsupport::expect;
using testsupport::key;
using testsupport::pass;
using testsupport::Step;
using testsupport::type;

namespace {

// Reset, bold, foreground, black background: bright yellow, white, cyan and green. The tests
// compare whole byte strings, so a different order of the same attributes would fail.
const std::string Y = "\x1b[0;1;33;40m";
const std::string W = "\x1b[0;1;37;40m";
const std::string C = "\x1b[0;1;36;40m";
const std::string G = "\x1b[0;1;32;40m";
const std::string Esc = "\x1b";

class Chat : public ConsoleTest {
protected:
    // A prompt, F10, the steps while chatting, Esc, and an answer "a". The
    // door runs on when the caller types, so the script ends with typing.
    void chat(std::vector<Step> during) {
        // Waiting for the prompt makes sure that F10 meets a waiting input; before that the key
        // would be refused.
        std::vector<Step> script{expect("Your choice? "), key(fkey(scan::F10))};
        script.insert(script.end(), during.begin(), during.end());
        script.push_back(key(Esc));
        script.push_back(type("a\r"));
        SB.OUTLINE = "Your choice? ";
        status = s.run_block([] { IN_PUT(); }, script);
        ASSERT_TRUE(s.problems().empty()) << s.problems().front();
    }
    // The console row that begins with text, 0 when there is none.
    static int row_starting(const std::string& text) {
        // Rows 24 and 25 hold the status lines, so the search stops at 23. The topmost match wins.
        for (int row = 1; row <= 23; ++row)
            if (row_text(row).compare(0, text.size(), text) == 0) return row;
        return 0;
    }
    int status = 0;
};

TEST_F(Chat, BothSidesTypeInTheirColoursAndTheInputGoesOn) {
    // type() is the caller's side and key() the sysop's, hence "hi" in white and "y" in green.
    chat({type("hi"), key("y")});
    EXPECT_EQ(status, -1);
    const std::string expected = "Your choice? " + W + "\a\r\n" + Y + "SysOp CHAT active at 12:00\r\n\r\n>" + W + "hi" +
                                 G + "y" + W + "\r\n" + Y + "SysOp CHAT ended at 12:00\r\n\r\n" + W + "The " + C +
                                 "Test Door" + G + " DOOR " + W + "program has been resumed . . .\r\n" + Y + "\r\n";
    std::string out = s.take_output();
    // Only the start is compared, since the redrawn prompt and the echoed answer follow it.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(SB.ANSWER, "A") << "the interrupted input takes the answer typed after the chat";
    EXPECT_EQ(console_state.CHAT, 0);
    EXPECT_TRUE(supervision_state.CLOCKSHOWN.empty() || supervision_state.CLOCKSHOWN == "12:00");

    int row = row_starting(">hiy");
    ASSERT_NE(row, 0);
    const auto& scr = detail::screen();
    // Columns of ">hiy": 1 is the prompt, 2 and 3 the caller's letters, 4 the sysop's.
    EXPECT_EQ(scr.cell(row, 1).attr, 14) << "prompt bright yellow";
    EXPECT_EQ(scr.cell(row, 2).attr, 15) << "caller bright white";
    EXPECT_EQ(scr.cell(row, 4).attr, 10) << "sysop bright green";
}

TEST_F(Chat, BackspaceWorksOnTheChatLineOnly) {
    // The first \b meets an empty line and is ignored; \x7f then erases the "b", which leaves
    // ">a".
    chat({type("\bab\x7f")});
    std::string out = s.take_output();
    std::size_t erases = 0;
    for (auto at = out.find("\b \b"); at != std::string::npos; at = out.find("\b \b", at + 1)) ++erases;
    EXPECT_EQ(erases, 1u) << "nothing to erase before the first key";
    EXPECT_NE(row_starting(">a "), 0);
}

TEST_F(Chat, AWordTypedAcrossColumn78MovesWholeToANewLine) {
    // The prompt takes column 1, the a's 2 to 71, the blank 72 and "wordw" 73 to 77. The "r" would
    // land in column 78, so five letters are erased and the word starts again on a new line.
    chat({type(std::string(70, 'a') + " wordwrap")});
    std::string out = s.take_output();
    std::string erase5;
    for (int i = 0; i < 5; ++i) erase5 += "\b \b";
    EXPECT_NE(out.find("wordw" + erase5 + "\r\n" + Y + ">" + W + "wordwrap"), std::string::npos);
    int row = row_starting(">" + std::string(70, 'a') + " ");
    ASSERT_NE(row, 0);
    // Index 72 is column 73, where the moved word had begun.
    EXPECT_EQ(row_text(row).substr(72), std::string(8, ' '));
    EXPECT_EQ(row_text(row + 1).substr(0, 10), ">wordwrap ");
}

TEST_F(Chat, ABlankAtTheEndOfALineStartsTheNextWithoutIt) {
    // Prompt and b's fill columns 1 to 77; the blank falls on 78 and becomes the line break
    // instead of being sent.
    chat({type(std::string(76, 'b') + " next")});
    std::string out = s.take_output();
    EXPECT_NE(out.find(std::string(76, 'b') + "\r\n" + Y + ">" + W + "next"), std::string::npos);
    EXPECT_NE(row_starting(">" + std::string(76, 'b')), 0);
    EXPECT_NE(row_starting(">next"), 0);
}

TEST_F(Chat, SysopKeysWorkButF9AndF10AreRefused) {
    chat({key(fkey(scan::F9)), key(fkey(scan::F10)), key(fkey(scan::F4)), key("x")});
    EXPECT_EQ(SB.DISPLAY, 1);
    EXPECT_EQ(SB.PAGEBELL, 1);
    std::string text = s.caller_text();
    // First and last occurrence coincide when the notice went out once.
    EXPECT_EQ(text.find("SysOp CHAT active"), text.rfind("SysOp CHAT active")) << "one chat only";
    EXPECT_NE(text.find(">x"), std::string::npos);
}

TEST_F(Chat, StartsOnlyAtAWaitingRemoteInputWithTheDisplayOn) {
    using Mode = detail::InputMode;
    struct Case {
        const char* name;
        int16_t local, display;
        Mode inmode;
        // Both the value before the key and the one expected after it, so the "chatting" case must
        // stay at 1.
        int16_t chat;
    };
    // Each case breaks one condition for a chat and keeps the others.
    for (const Case& c : {Case{"local", 1, 1, Mode::Line, 0}, Case{"display off", 0, 0, Mode::Line, 0},
                          Case{"no input", 0, 1, Mode::None, 0}, Case{"chatting", 0, 1, Mode::Line, 1}}) {
        SB.LOCAL = c.local;
        SB.DISPLAY = c.display;
        terminal_state.INMODE = c.inmode;
        console_state.CHAT = c.chat;
        press(scan::F10);
        EXPECT_EQ(console_state.CHAT, c.chat) << c.name;
        EXPECT_TRUE(s.take_output().empty()) << c.name;
    }
}

TEST_F(Chat, ChatTimeIsNotCharged) {
    // Five minutes and a bit left; the chat starts in mid-minute and lasts
    // ten minutes, with a key now and then so the caller is not idle.
    supervision_state.ALLOWED = 340;
    std::vector<Step> script{pass(30), key(fkey(scan::F10)), type("z")};
    for (int i = 0; i < 6; ++i) {
        script.push_back(pass(100));
        script.push_back(type("a"));
    }
    script.push_back(key(Esc));
    script.push_back(type("\r"));
    SB.OUTLINE = "Your choice? ";
    int end = s.run_block([] { IN_PUT(); }, script);
    EXPECT_EQ(end, -1) << "the session goes on";
    std::string text = s.caller_text();
    EXPECT_EQ(text.find("Time Limit Exceeded."), std::string::npos);
    EXPECT_NE(text.find("SysOp CHAT ended at 12:10"), std::string::npos) << text;
    // 340 seconds less 30 before the chat leave 310. The 600 spent chatting come back as credit,
    // so 5 whole minutes remain although 630 seconds have passed.
    EXPECT_NEAR(supervision_state.CREDIT, 600, 1);
    EXPECT_EQ(supervision_state.CHATTIME, 0);
    EXPECT_EQ(SB.MINLEFT, 5);
    EXPECT_EQ(supervision_state.LEFTSHOWN, "00:05");
}

}  // namespace

namespace {

TEST_F(Chat, ACallerWhoHangsUpDuringChatEndsTheDoor) {
    SB.OUTLINE = "Your choice? ";
    int ended = s.run_block([] { IN_PUT(); },
                            {expect("Your choice? "), key(fkey(scan::F10)), type("bye"), testsupport::hang_up()});
    EXPECT_EQ(ended, exit_status::CarrierLost);
    // The session ends on the hang-up itself and doesn't sit out a wait for input.
    EXPECT_LT(s.elapsed(), 1.0);
}

}  // namespace
