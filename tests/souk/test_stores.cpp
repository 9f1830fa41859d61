/*
 * Drives store browsing and the cart through a scripted terminal and checks what the caller sees
 * and where control goes next. The store tests write an index file into a scratch directory, run a
 * script of awaited texts and typed answers against store_browse, and then look at the output, the
 * returned Go value and the cart. Browsing and cart share their state through D, which the
 * fixtures replace before a test; tests that loop over cases clear what one case would leave to
 * the next. Door failures go to a recording handler that ends the run, so a test can check both
 * the recorded code and the status.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using namespace souk;
using testsupport::expect;
using testsupport::Session;
using testsupport::Step;
using testsupport::type;

namespace {

// Filled by record_failure, which has no other way to hand its arguments to the test. It outlives
// a single test, so it is cleared in SetUp and again before each index failure case.
std::vector<std::pair<int16_t, int16_t>> failures;

// Never returns a Resume value: the throw ends the program under test, and run_block then yields
// the Failure status. Without it the door would carry on after the failure, and one case could
// record several.
Resume record_failure(int16_t code, int16_t location) {
    failures.emplace_back(code, location);
    throw ProgramEnd{exit_status::Failure};
}

// Counts matches that do not overlap, since each search resumes behind the last match. The text
// looked for must not be empty, or the search would stay at the same place for ever.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

const std::string Ask = "Which item are you interested in? ";
// Looked for in the finished output with the colours stripped, not awaited in a script, because
// highlighting splits it into pieces.
const std::string AskItem = "Would you like to (Re-view Continue Order)? ";
// Scripts wait for texts as sent, so for the parts of highlighted prompts
// that come in one piece.
const std::string ItemPrompt = "                   Plus Shipping & Insurance";
const std::string PressKey = " to continue...";

// Twelve items, so that the list has one- and two-digit numbers.
const std::string TwelveItems =
    "12\r\n"
    "1001,Oil lamp,9.95,2\r\n"
    "1002,0123456789012345678901234567890123456789ABCDE,120.00,1\r\n"
    "1003,\"Lamp, oil, with wick\",5,1\r\n"
    "1004,Brass lamp with shade,24.95,3\r\n"
    "1005,Candle,abc,0.5\r\n"
    "1006,Lantern,12.50,1\r\n"
    "1007,Wick,.25,0\r\n"
    "1008,Chimney,3.10,1\r\n"
    "1009,Shade,8,1\r\n"
    "1010,Hook,1,0\r\n"
    "1011,Chain,2,1\r\n"
    "1012,Bulb,0.99,0\r\n";

// Fixture for store browsing: a fresh D set to store 13, a terminal, and item screens for twelve
// items. The index is left to the tests, as its content is what they vary.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        D = Door{};
        D.STORE = 13;
        // The base of the store's file names: S13 is the store screen, S13.INX the index and S13I4
        // the screen of item 4. It has to agree with the names written below.
        D.STOREBASE = "S13";
        failures.clear();
        set_door_failure_handler(record_failure);
        s.begin_terminal();
        dir.write("S13", "LAMPS AND LIGHTS\r\n");
        for (int k = 1; k <= 12; ++k) {
            const std::string n = std::to_string(k);
            dir.write("S13I" + n, "ITEM SCREEN " + n + "\r\n");
        }
    }
    // The handler is set outside the fixture, so it is taken out again to keep later tests from
    // recording into this list.
    void TearDown() override { set_door_failure_handler(nullptr); }

    // Runs store browsing with the caller's part; returns where it went on.
    Go browse(std::vector<Step> script) {
        // Download is a result that no test here expects, so a run that ends before store_browse
        // returns cannot pass for a normal one.
        Go next = Go::Download;
        status = s.run_block([&] { next = store_browse(); }, std::move(script));
        for (const auto& p : s.problems()) ADD_FAILURE() << p;
        return next;
    }

    testsupport::ScratchDir dir;
    Session s;
    // Result of the last run_block. It is -1 when the block simply returned, and an exit status
    // when the program was ended inside it.
    int status = -1;
};

// Covers the layout of the list: numbers right-aligned to three places, names filled with dots or
// cut to 40 characters, and prices right-aligned to seven places after the dollar sign. The
// 45-character name of item 2 loses its ABCDE.
TEST_F(Store, ItemListLines) {
    dir.write("S13.INX", TwelveItems);
    EXPECT_EQ(browse({expect(Ask), type("0\r")}), Go::Map);
    const std::string text = s.caller_text();
    // Prices appear as the index wrote them, without rounding or added decimals: 5 stays 5, and
    // even abc is shown. The leading line breaks on items 10 and 12 prove that two-digit numbers
    // take up the padding and do not shift the line.
    const std::string lines[] = {
        "  1. Oil lamp................................  $    9.95\r\n",
        "  2. 0123456789012345678901234567890123456789  $  120.00\r\n",
        "  3. Lamp, oil, with wick....................  $       5\r\n",
        "  4. Brass lamp with shade...................  $   24.95\r\n",
        "  5. Candle..................................  $     abc\r\n",
        "  9. Shade...................................  $       8\r\n",
        "\r\n 10. Hook....................................  $       1\r\n",
        "\r\n 12. Bulb....................................  $    0.99\r\n",
        "\r\nSelect (0 - exit store or 1-12)\r\n" + Ask,
    };
    for (const auto& l : lines) EXPECT_NE(text.find(l), std::string::npos) << l;
    EXPECT_LT(text.find("LAMPS AND LIGHTS"), text.find("  1. Oil lamp"));
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(failures.empty());
}

struct AnswerCase {
    const char* name;
    const char* answer;
    const char* item_screen;  // shown after the answer, or nullptr
};

class StoreAnswer : public Store, public ::testing::WithParamInterface<AnswerCase> {};

// Blanks around a number do no harm when it picks an item, so " 7 " opens item 7. The answers for
// leaving must match as typed: "0 " and " OFF" just bring the list back.
TEST_P(StoreAnswer, ChoosesAnItemOrRedraws) {
    dir.write("S13.INX", TwelveItems);
    const AnswerCase& c = GetParam();
    std::vector<Step> script{expect(Ask), type(std::string(c.answer) + "\r")};
    // An answer that picks an item leads through its screen first, and Enter at the item prompt
    // returns to the list. Any other answer in the table goes straight back to the list, so both
    // paths meet at the same closing steps.
    if (c.item_screen) script.insert(script.end(), {expect(c.item_screen), expect(ItemPrompt), type("\r")});
    script.insert(script.end(), {expect(Ask), type("0\r")});
    EXPECT_EQ(browse(std::move(script)), Go::Map);
    const std::string text = s.caller_text();
    EXPECT_EQ(count(text, "LAMPS AND LIGHTS"), 1u) << "the store screen comes only on entering";
    // Once for the answer under test and once for the 0 that ends browsing.
    EXPECT_EQ(count(text, Ask), 2u);
    EXPECT_EQ(count(text, "ITEM SCREEN"), c.item_screen ? 1u : 0u);
    EXPECT_EQ(text.find("missing from disk"), std::string::npos);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, StoreAnswer,
                         ::testing::Values(AnswerCase{"Empty", "", nullptr}, AnswerCase{"OneTooMany", "13", nullptr},
                                           AnswerCase{"Negative", "-1", nullptr},
                                           AnswerCase{"Fraction", "1.5", nullptr},
                                           AnswerCase{"Letters", "ABC", nullptr},
                                           AnswerCase{"LeadingZero", "04", "ITEM SCREEN 4\r\n"},
                                           AnswerCase{"Blanks", " 7 ", "ITEM SCREEN 7\r\n"},
                                           AnswerCase{"ZeroWithABlank", "0 ", nullptr},
                                           AnswerCase{"OffWithABlank", " OFF", nullptr},
                                           AnswerCase{"First", "1", "ITEM SCREEN 1\r\n"},
                                           AnswerCase{"Last", "12", "ITEM SCREEN 12\r\n"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });
// clang-format on

TEST_F(Store, OffLeavesTheDoor) {
    dir.write("S13.INX", TwelveItems);
    // Lower case is accepted too. The script ends here, since no further prompt follows once the
    // caller leaves.
    EXPECT_EQ(browse({expect(Ask), type("off\r")}), Go::Leave);
}

TEST_F(Store, ItemScreen) {
    dir.write("S13.INX", TwelveItems);
    EXPECT_EQ(browse({expect(Ask), type("4\r"), expect(ItemPrompt), type("\r"), expect(Ask), type("0\r")}), Go::Map);
    // Colours are checked on the raw output, because caller_text has the escape sequences removed.
    const std::string raw = s.caller_output();
    // Each sequence resets the attributes, then sets bold, a foreground colour and a black
    // background, so a match does not depend on the colour in force before it.
    const std::string cyan = "\x1b[0;1;36;40m", white = "\x1b[0;1;37;40m", red = "\x1b[0;1;31;40m";
    EXPECT_NE(raw.find(cyan + "   Item No.:       " + white + "1004\r\n"), std::string::npos);
    EXPECT_NE(raw.find(cyan + "   Price:          " + red + "$   24.95\r\n"), std::string::npos);
    EXPECT_NE(raw.find(white + "                   Plus Shipping & Insurance\r\n"), std::string::npos);
    EXPECT_NE(s.caller_text().find("ITEM SCREEN 4\r\n"), std::string::npos);
    // Both prompts are sent with key highlighting: yellow, the letters in brackets picked out.
    const std::string yellow = "\x1b[0;1;33;40m", green = "\x1b[0;1;32;40m";
    EXPECT_NE(raw.find(yellow + "Which item are you interested in? "), std::string::npos);
    // Inside the brackets the colour changes with the kind of character: white for the bracket and
    // the hyphen, cyan for the capital R, green for the small e.
    EXPECT_NE(raw.find(yellow + "Would you like to " + white + "(" + cyan + "R" + green + "e" + white + "-"),
              std::string::npos);
    EXPECT_NE(s.caller_text().find("                   Plus Shipping & Insurance\r\n\r\n" + AskItem),
              std::string::npos);
}

// OFF is tested as a whole word and the order by its first letter, so OFFER places an order while
// OFF leaves. The answer is not trimmed: " OFF" and " ORDER" begin with a blank and count as
// continue.
TEST_F(Store, ItemScreenAnswers) {
    struct Case {
        const char* answer;
        Go next;
        std::size_t screens;
        int16_t cart_next;
    };
    // clang-format off
    const Case cases[] = {
        {"", Go::Map, 1, 1},      {"C", Go::Map, 1, 1},    {"X", Go::Map, 1, 1},
        {"R", Go::Map, 2, 1},     {"ORDER", Go::Map, 1, 2}, {"OFF", Go::Leave, 1, 1},
        {"OFFER", Go::Map, 1, 2}, {" OFF", Go::Map, 1, 1}, {" ORDER", Go::Map, 1, 1},
    };
    // clang-format on
    dir.write("S13.INX", TwelveItems);
    for (const auto& c : cases) {
        // SetUp runs once for the whole table, so an item ordered in one case would otherwise
        // still be counted in the next.
        D.CARTNEXT = 1;
        // Throws away the output so far, so that the screen count below covers a single case.
        s.take_output();
        std::vector<Step> script{expect(Ask), type("4\r"), expect(ItemPrompt), type(std::string(c.answer) + "\r")};
        // R shows the screen again and asks again, so this case needs a second answer to get back
        // to the list.
        if (c.screens == 2) script.insert(script.end(), {expect(ItemPrompt), type("C\r")});
        // A saved order waits for a key before the list returns; without this step the script
        // would stall there.
        if (c.cart_next == 2) script.insert(script.end(), {expect(PressKey), type(" ")});
        if (c.next == Go::Map) script.insert(script.end(), {expect(Ask), type("0\r")});
        EXPECT_EQ(browse(std::move(script)), c.next) << c.answer;
        const std::string text = testsupport::strip_ansi(s.take_output());
        EXPECT_EQ(count(text, "ITEM SCREEN 4"), c.screens) << c.answer;
        EXPECT_EQ(D.CARTNEXT, c.cart_next) << c.answer;
        if (c.cart_next == 2) {
            // CARTNEXT counts from 1 and CART from 0, so the first order fills CART[0] and moves
            // CARTNEXT to 2. The fields are kept as the index wrote them.
            EXPECT_EQ(D.CART[0], (Item{"1004", "Brass lamp with shade", "24.95", "3"}));
        }
    }
}

// A lost screen file costs the caller a notice and a key press, no more: the item's details and
// the prompt still follow, because they come from the index.
TEST_F(Store, MissingItemScreenIsReportedAndBrowsingGoesOn) {
    dir.write("S13.INX", TwelveItems);
    std::filesystem::remove(dir.path() + "/S13I4");
    EXPECT_EQ(browse({expect(Ask), type("4\r"), expect("S13I4 is missing from disk!"), expect(PressKey), type(" "),
                      expect(ItemPrompt), type("\r"), expect(Ask), type("0\r")}),
              Go::Map);
    EXPECT_NE(s.caller_text().find("   Item No.:       1004"), std::string::npos);
}

TEST_F(Store, IndexFailuresGoToTheDoorHandler) {
    struct Case {
        const char* name;
        const char* index;  // nullptr: no index file
        std::pair<int16_t, int16_t> failure;
    };
    // The location tells the step that failed: 2100 for opening the index, 2110 for reading it.
    // The third case promises 3 records and holds 2; the last one lacks the fourth field of its
    // record.
    const Case cases[] = {
        {"missing", nullptr, {fail::FileNotFound, 2100}},
        {"empty", "", {fail::PastEnd, 2110}},
        {"fewer records", "3\r\n1,A,1,1\r\n2,B,2,2\r\n", {fail::PastEnd, 2110}},
        {"record cut short", "1\r\n1,A,1\r\n", {fail::PastEnd, 2110}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() + "/S13.INX");
        if (c.index) dir.write("S13.INX", c.index);
        failures.clear();
        // The script is empty because the index is read before the first prompt. The returned Go
        // value means nothing here, as store_browse does not finish.
        browse({});
        EXPECT_EQ(status, exit_status::Failure) << c.name;
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0], c.failure) << c.name;
    }
}

TEST_F(Store, OddIndexFilesAreReadSafely) {
    struct Case {
        const char* name;
        const char* file;
        const char* index;
        const char* line;  // expected in the list
        const char* prompt;
    };
    // The count is shown in the prompt as written, while its numeric value decides how many
    // records are read. So abc and -4 appear in the prompt but give an empty list, and -4 turns
    // the range into 1--4.
    const Case cases[] = {
        {"count not a number", "S13.INX", "abc\r\n1,A,1,1\r\n", nullptr, "Select (0 - exit store or 1-abc)"},
        {"negative count", "S13.INX", "-4\r\n", nullptr, "Select (0 - exit store or 1--4)"},
        {"LF endings, blanks", "S13.INX", "  2 \n 7, Lamp  ,  3.5 ,1\n8,Wick,1,0\n",
         "  1. Lamp....................................  $     3.5\r\n", "Select (0 - exit store or 1-2)"},
        {"lower-case name", "s13.inx", "1\r\n7,Lamp,3,1\r\n", "  1. Lamp....", "Select (0 - exit store or 1-1)"},
        {"quoted commas", "S13.INX", "1\r\n\"7,8\",\"Lamp, brass, big\",\"1,5\",1\r\n",
         "  1. Lamp, brass, big........................  $     1,5\r\n", "1-1)"},
        {"long price", "S13.INX", "1\r\n7,Lamp,12345.678,1\r\n", "  $ 12345.678\r\n", "1-1)"},
    };
    for (const auto& c : cases) {
        // Both spellings are removed, or an index from the case before could be found in place of
        // the new one. Removing a file that is not there is no error.
        std::filesystem::remove(dir.path() + "/S13.INX");
        std::filesystem::remove(dir.path() + "/s13.inx");
        dir.write(c.file, c.index);
        s.take_output();
        // With items in the list, 0 leaves at once. Without any, 1 is tried first to show that it
        // picks nothing and the list is drawn again.
        std::vector<Step> script{expect(Ask), type(c.line ? "0\r" : "1\r")};
        if (!c.line) script.insert(script.end(), {expect(Ask), type("0\r")});  // nothing to choose
        EXPECT_EQ(browse(std::move(script)), Go::Map) << c.name;
        const std::string text = testsupport::strip_ansi(s.take_output());
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << c.name << "\n" << text;
        }
        EXPECT_NE(text.find(c.prompt), std::string::npos) << c.name;
        EXPECT_EQ(count(text, "ITEM SCREEN"), 0u) << c.name;
        EXPECT_TRUE(failures.empty()) << c.name;
    }
}

// A count up to 999 is shown as the index wrote it; a larger one as 999.
TEST_F(Store, AtMost999ItemsAreKept) {
    // The first case has more records than are kept; the second has a fraction, which yields 999
    // items yet stays in the prompt as 999.5.
    const struct {
        const char* count;
        int records;
        const char* prompt;
    } cases[] = {
        {"1005", 1005, "Select (0 - exit store or 1-999)"},
        {"999.5", 999, "Select (0 - exit store or 1-999.5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::string index = std::string(c.count) + "\r\n";
        // Writes as many records as the count calls for, so that reading does not run past the end
        // of the file.
        for (int k = 1; k <= c.records; ++k) index += std::to_string(k) + ",Item " + std::to_string(k) + ",1,1\r\n";
        dir.write("S13.INX", index);
        s.take_output();
        // 1000 lies just above the limit and must be refused in both cases, even where the index
        // does hold a record 1000.
        EXPECT_EQ(browse({expect(Ask), type("1000\r"), expect(Ask), type("0\r")}), Go::Map);
        const std::string text = testsupport::strip_ansi(s.take_output());
        EXPECT_NE(text.find(" 999. Item 999."), std::string::npos);
        EXPECT_EQ(text.find(" 1000. "), std::string::npos);
        EXPECT_NE(text.find(c.prompt), std::string::npos);
        EXPECT_EQ(count(text, "ITEM SCREEN"), 0u);
        EXPECT_TRUE(failures.empty());
    }
}

// The cart works on D and the terminal alone, so this fixture needs no files and no failure
// handler.
class Cart : public ::testing::Test {
protected:
    void SetUp() override {
        D = Door{};
        s.begin_terminal();
    }
    Session s;
};

TEST_F(Cart, FillsTenSlotsThenRefuses) {
    const Item lamp{"1004", "Brass lamp with shade", "24.95", "3"};
    std::vector<Step> script;
    // Eleven pauses for eleven calls: the refusal waits for a key just as a saved order does.
    for (int i = 0; i < 11; ++i) script.insert(script.end(), {expect(PressKey), type(" ")});
    int status = s.run_block(
        [&] {
            for (int i = 0; i < 11; ++i) cart_add(lamp);
        },
        std::move(script));
    for (const auto& p : s.problems()) ADD_FAILURE() << p;
    EXPECT_EQ(status, -1);
    // Ten items move CARTNEXT from 1 to 11, which marks the cart as full. The refused eleventh
    // leaves it there and writes to no slot.
    EXPECT_EQ(D.CARTNEXT, 11);
    for (const auto& slot : D.CART) EXPECT_EQ(slot, lamp);
    const std::string text = s.caller_text();
    // The 26 characters of the message stand behind 27 blanks, which centres them on an 80-column
    // line.
    EXPECT_EQ(count(text, "\r\n" + std::string(27, ' ') + "Your order has been saved.\r\n\r\n"), 10u);
    EXPECT_NE(text.find("\r\nSorry but you are  Limited to 10 items.  If you want to order more\r\n"
                        "than 10 items, you will need to goto the Cashier, get your current\r\n"
                        "items rung-out and paid for,  then you may Resume Shopping.\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(count(text, "Sorry but you are"), 1u);
}

}  // namespace
