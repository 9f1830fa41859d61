/*
 * Checks how keys become an answer, from the caller's line and from the sysop's keyboard, and what
 * the caller sees echoed. Each test passes run_block an input routine and a script of steps that
 * type, press local keys or hang up, then reads SB.ANSWER and the bytes sent. The raw echo and the
 * stored answer are compared separately, because case conversion touches only the answer. The last
 * tests end the door from outside, by a lost carrier or a signal, and look at the exit status and
 * the screen.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/key_decoder.h"
#include "support/harness.h"

using namespace kestrel;
using testsupport::expect;
using testsupport::key;
using testsupport::Session;
using testsupport::type;

namespace {

// Sent anew before each echoed key, so an exact comparison needs it once for every character, the
// Return included.
const std::string Echo = "\x1b[0;1;36m";

class LineInput : public ::testing::Test {
protected:
    // Gets the default colours out and drops them, so that the exact comparisons below start with
    // the echo itself.
    void SetUp() override {
        s.begin_terminal();
        OUT_PUT();  // the default colours are out
        s.take_output();
    }
    Session s;
};

TEST_F(LineInput, LineAnswerIsEchoedUpperCasedAndEnded) {
    s.run_block([] { IN_PUT(); }, {type("Hi\r")});
    EXPECT_EQ(SB.ANSWER, "HI");
    EXPECT_EQ(s.take_output(), Echo + "H" + Echo + "i" + Echo + "\r" + "\x1b[0;1;37;40m\r\n")
        << "the line end goes out in the colour of the caller's keys";
    EXPECT_EQ(SB.CASEMODE, 1);
}

// 1 gives upper case and -1 lower case; other values, such as 0 and 7, leave the answer as typed.
// A mode holds for one answer, after which CASEMODE is 1 again, so the loop sets it each time.
TEST_F(LineInput, CaseModes) {
    struct Case {
        int16_t mode;
        const char* typed;
        const char* answer;
    };
    // clang-format off
    const Case cases[] = {{1, "MiXed\r", "MIXED"}, {0, "MiXed\r", "MiXed"}, {-1, "MiXed\r", "mixed"}, {7, "MiXed\r", "MiXed"}};
    // clang-format on
    for (const auto& c : cases) {
        SB.CASEMODE = c.mode;
        s.run_block([] { IN_PUT(); }, {type(c.typed)});
        EXPECT_EQ(SB.ANSWER, c.answer) << c.mode;
        EXPECT_EQ(SB.CASEMODE, 1);
    }
}

TEST_F(LineInput, EmptyLineSendsOnlyTheLineEnd) {
    s.run_block([] { IN_PUT(); }, {type("\r")});
    EXPECT_EQ(SB.ANSWER, "");
    std::string out = s.take_output();
    EXPECT_NE(out.find("\r\n"), std::string::npos);
}

TEST_F(LineInput, ControlAndHighCharactersAreIgnored) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape. The escape byte here starts no key sequence and is dropped by itself, so the a
    // and b around the ignored bytes are kept.
    s.run_block([] { IN_PUT(); }, {type("a\x1b\x01\xe9\xff"
                                        "b\r")});
    EXPECT_EQ(SB.ANSWER, "AB");
    std::string out = s.take_output();
    EXPECT_EQ(out.find('\xe9'), std::string::npos);
}

// Covers three shapes of key sequence: ESC [ with a letter, ESC O with a letter, and ESC [ with
// digits and a tilde. If only the escape byte were dropped, the printable rest, such as [A or 15~,
// would end up in the answer.
TEST_F(LineInput, CallersEscapeSequencesAreDroppedWhole) {
    s.run_block([] { IN_PUT(); }, {type("a\x1b[Ab\x1bOD\x1b[15~c\r")});
    EXPECT_EQ(SB.ANSWER, "ABC");
    EXPECT_EQ(s.take_output(), Echo + "a" + Echo + "b" + Echo + "c" + Echo + "\r" + "\x1b[0;1;37;40m\r\n")
        << "nothing of the arrow and function keys is echoed";
}

TEST_F(LineInput, BackspaceErasesOnBothSidesAndNothingWhenEmpty) {
    // The first backspace meets an empty answer and does nothing; \x7f then removes the b, leaving
    // a and c. The literal is split before c because c is a hex digit and would be read as part of
    // \x7f.
    s.run_block([] { IN_PUT(); }, {type("\b"
                                        "ab\x7f"
                                        "c\r")});
    EXPECT_EQ(SB.ANSWER, "AC");
    std::string out = s.take_output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\b'), 2) << "one erase, none for the empty answer";
}

// Takes a single key and needs no Return after it; a Return is itself stored as the answer. Case
// conversion still applies, so y becomes Y.
TEST_F(LineInput, GetKeyStoresWithoutEcho) {
    s.run_block([] { GET_KEY(); }, {type("y")});
    EXPECT_EQ(SB.ANSWER, "Y");
    EXPECT_EQ(s.take_output().find('y'), std::string::npos);
    s.run_block([] { GET_KEY(); }, {type("\r")});
    EXPECT_EQ(SB.ANSWER, "\r");
}

TEST_F(LineInput, MoreAnsweredWithE) {
    s.run_block([] { MORE(); }, {expect("<E> to end..."), type("e")});
    EXPECT_EQ(SB.ANSWER, "E");
    std::string out = s.take_output();
    EXPECT_NE(out.find(Echo + "e"), std::string::npos);
}

// With no key waiting, GET_INKEY comes back with an empty LASTKEY instead of blocking. GET_KEYLOOP
// adds to what ANSWER already holds, so AB and k give ABk.
TEST_F(LineInput, PollingModes) {
    s.run_block([] { GET_INKEY(); }, {});
    EXPECT_EQ(SB.LASTKEY, "");
    s.clock().advance(1);
    detail::push_local_key("k");
    SB.ANSWER = "AB";
    GET_KEYLOOP();
    EXPECT_EQ(SB.LASTKEY, "k");
    EXPECT_EQ(SB.ANSWER, "ABk") << "printable keys are added, not case-converted";
}

// The sysop's z is queued before the output and must survive it, then be read ahead of the
// caller's a.
TEST_F(LineInput, LocalTypeAheadComesFirst) {
    s.run_block(
        [] {
            detail::push_local_key("z");
            SB.OUTLINE = "output while the sysop types";
            OUT_PUT();
            IN_PUT();
        },
        {type("a\r")});
    EXPECT_EQ(SB.ANSWER, "ZA");
}

TEST_F(LineInput, UnknownExtendedLocalKeyIsNotTyped) {
    s.run_block([] { IN_PUT(); }, {key(platform::extended_key(platform::scan::Left)), type("x\r")});
    EXPECT_EQ(SB.ANSWER, "X");
}

// All 90 characters stay in one answer. LF CR, the reverse of the CR LF that ends a line, marks a
// break made only for the display.
TEST_F(LineInput, LongAnswerBreaksTheScreenLineOnly) {
    std::string typed(90, 'w');
    s.run_block([] { IN_PUT(); }, {type(typed + "\r")});
    EXPECT_EQ(SB.ANSWER, std::string(90, 'W'));
    std::string out = s.take_output();
    EXPECT_NE(out.find("\n\r"), std::string::npos) << "the caller's line is broken with LF CR";
}

// Characters past 4096 are dropped, but the Return after them still ends the input.
TEST_F(LineInput, AnswerLengthIsBounded) {
    std::string flood(10000, 'q');
    s.run_block([] { IN_PUT(); }, {type(flood + "\r")});
    EXPECT_EQ(SB.ANSWER.size(), 4096u);
}

TEST_F(LineInput, CarrierLossAtAPromptEndsTheDoor) {
    SB.OUTLINE = "Your choice? ";
    int status = s.run_block([] { IN_PUT(); }, {expect("Your choice? "), testsupport::hang_up()});
    EXPECT_EQ(status, exit_status::CarrierLost);
    EXPECT_LT(s.elapsed(), 1.0);
    bool found = false;
    for (int row = 1; row <= 25; ++row) {
        auto t = detail::screen().row_text(row);
        std::string text(t.begin(), t.end());
        if (text.find(" Carrier Lost...... Returning to Test BBS") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
}

// A full screen, the prompt on row 23 and a BBS name long enough that the
// message runs past column 80: it scrolls rows 1-23, the status lines stay.
TEST_F(LineInput, CarrierMessageOnAFullScreenKeepsTheStatusLines) {
    SB.BBSNAME = "The Harbour Lights Bulletin Board System, Node Two";
    DISP2425();
    auto row = [](int r) {
        auto t = detail::screen().row_text(r);
        return std::string(t.begin(), t.end());
    };
    // Both rows are copied after the new BBS name is in place, so the later comparison shows only
    // what the carrier message did to them.
    const std::string line24 = row(24), line25 = row(25);
    ASSERT_NE(line25.find("(Home)=Help"), std::string::npos);
    for (int i = 1; i <= 30; ++i) {
        SB.OUTLINE = "line " + std::to_string(i);
        OUT_PUT();
    }
    SB.OUTLINE = "Which Floor Do You Want (1-3, 0-exit)? ";
    int status = s.run_block([] { IN_PUT(); }, {expect("0-exit)? "), testsupport::hang_up()});
    EXPECT_EQ(status, exit_status::CarrierLost);
    EXPECT_EQ(row(24), line24);
    EXPECT_EQ(row(25), line25);
    EXPECT_EQ(row(20).substr(0, 7), "line 30");
    EXPECT_EQ(row(21), "Which Floor Do You Want (1-3, 0-exit)?  Carrier Lost...... Returning to The Harb");
    EXPECT_EQ(row(22).substr(0, 44), "our Lights Bulletin Board System, Node Two  ");
    EXPECT_EQ(row(23), std::string(80, ' '));
}

TEST(LineInputLocal, LocalSessionReadsOnlyTheKeyboard) {
    Session s(false);
    s.begin_terminal();
    s.run_block([] { IN_PUT(); }, {key("o"), key("k"), key("\r")});
    EXPECT_EQ(SB.ANSWER, "OK");
}

}  // namespace

namespace {

// Sent from a script step, while the door waits for its line. By default SIGTERM would kill the
// whole test program, so this goes through run and not run_block. The end is reported as a lost
// carrier although a local session has no line.
TEST(LineInputLocal, TerminationSignalEndsALocalSession) {
    Session s(false);
    // run_door installs the signal handling; the door just waits for a line.
    int status = s.run([] { IN_PUT(); }, {}, {testsupport::call([](Session&) { raise(SIGTERM); })});
    EXPECT_EQ(status, exit_status::CarrierLost);
    EXPECT_LT(s.elapsed(), 1.0);
}

}  // namespace
