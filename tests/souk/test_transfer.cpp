/*
 * Drives the door's order upload, catalogue download, command help and failure handler from a
 * scripted caller, then checks what the caller saw, which files remain and what the session
 * globals hold. The Transfer fixture swaps the transfer programs for a shell script that hands
 * over ORDER.IN as the received order, so a test decides the outcome by writing that file first. D
 * and SB are shared by the tests and the door: they are set before a block runs and read after it.
 * DoorFailure reaches the handler directly or through door_step, while WholeSession goes through
 * door_session. Relative paths name files in the scratch directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door.h"
#include "dropfiles/dropfiles.h"
#include "io/io.h"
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

// The scripts wait for this prompt before they send a key, so it has to match the door's text to
// the letter.
const std::string PressKey = "Press <any key> to continue...";

// Stands in for DSZ and LYNX in the transfer's own directory: notes its
// arguments and the batch files it was started from in the door's directory
// (door), and "receives" ORDER.IN when asked for a .LOG file.
std::string fake_transfer(const std::string& door) {
    // clang-format off
    return "door='" + door + "'\n"
           "printf '%s\\n' \"$*\" >> \"$door/CALLS\"\n"
           "for f in \"$door\"/RECV*.BAT \"$door\"/SEND*.BAT; do [ -f \"$f\" ] && cat \"$f\" >> \"$door/SEEN\"; done\n"
           "for a; do last=$a; done\n"
           "case \"$last\" in *.LOG) [ -f \"$door/ORDER.IN\" ] && cp \"$door/ORDER.IN\" \"$last\";; esac\n"
           "[ -f \"$last\" ] && printf 'sent %s: %s\\n' \"$last\" \"$(cat \"$last\")\" >> \"$door/SENT\"\n"
           "exit 0\n";
    // clang-format on
}

// Builds the text of an order file, so that a test changes just the fields it is about. The
// defaults give 30 lines: 20 fixed ones, the item count, three lines for each of two items, and
// three amounts.
struct OrderFile {
    std::string paycode = "VA";
    // Code, description and price, in file order. The two prices add up to 10.20, and the blanks
    // before .25 check that a padded price is taken.
    std::vector<std::array<std::string, 3>> items = {{"1001", "Oil lamp", "9.95"}, {"1002", "Wick", "  .25"}};
    std::string count;  // the count line; empty: the number of items
    // The subtotal deliberately differs from the 10.20 the items add up to, so a test can tell a
    // recomputed figure from a copied one. The total fits the wrong subtotal: 99.99 + 4.50 =
    // 104.49.
    std::string subtotal = "  99.99", shipcharge = "   4.50", total = " 104.49";
    int cut_after = -1;  // lines kept, -1 all

    // Lays the lines out in the order the door reads them. The card lines are written for any pay
    // code, which lets a test see what the door does with them when the order was not paid by
    // card.
    std::string text() const {
        // clang-format off
        std::vector<std::string> lines = {"JANE DOE", "0101891200", "JANE DOE", "1 MAIN ST", "SPRINGFIELD",
                                          "IL", "62701", "(217) 555-1212", "JOHN ROE", "9 ELM ST", "CHICAGO",
                                          "IL", "60601", "(312) 555-0000", paycode, "4111222233334444", "12/99",
                                          "FIRST BANK", "SPRINGFIELD IL", "U.P.S. Brown"};
        // clang-format on
        lines.push_back(count.empty() ? " " + std::to_string(items.size()) : count);
        for (const auto& item : items) lines.insert(lines.end(), item.begin(), item.end());
        // The amounts come after the items, so a reader finds them only by going past the full
        // count of items, including those it does not keep.
        lines.insert(lines.end(), {subtotal, shipcharge, total});
        // The cut comes after the whole list is built, so it can fall in the middle of an item. A
        // number above the list's length would add empty lines instead of cutting.
        if (cut_after >= 0) lines.resize(static_cast<std::size_t>(cut_after));
        std::string out;
        for (const auto& l : lines) out += l + "\r\n";
        return out;
    }
};

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        // D is a global, so a cart or total left by an earlier test would otherwise leak into this
        // one.
        D = Door{};
        set_door_failure_handler(door_failure);
        s.begin_terminal();
        SB.PROGNAME = "The Souk";
        // The blanks around the number are intended: the file names must still come out as
        // OFFLINE3.LOG and RECV3.BAT.
        SB.NODE = " 3 ";
        dir.write("FAKE.SH", fake_transfer(dir.path()));
        // Started through sh, the script needs no execute permission.
        std::string fake = "sh " + dir.path() + "/FAKE.SH";
        // setenv copies the value, so the local string may go out of scope while the variable
        // stays set.
        setenv("KESTREL_DSZ", fake.c_str(), 1);
        setenv("KESTREL_LYNX", fake.c_str(), 1);
    }
    // The environment and the handler belong to the whole process, so they are put back for the
    // tests that follow.
    void TearDown() override {
        set_door_failure_handler(nullptr);
        unsetenv("KESTREL_DSZ");
        unsetenv("KESTREL_LYNX");
    }

    // Runs fn with the caller choosing protocol at the menu and pressing a key
    // at every pause after it.
    void run(const std::function<void()>& fn, const std::string& protocol) {
        std::vector<Step> script = {expect("0-exit): "), type(protocol + "\r")};
        // Six pauses are an upper limit. Steps left over do not fail the test, because this helper
        // does not look at s.problems().
        for (int i = 0; i < 6; ++i) {
            script.push_back(expect(PressKey));
            script.push_back(type(" "));
        }
        // A status of -1 means the block returned and the door would go on; another value means
        // the door ended inside it.
        status = s.run_block(fn, script);
        text = s.caller_text();
    }

    Go upload(const std::string& protocol = "8") {
        // The start value is one the upload tests do not expect, so a block that ends before the
        // assignment cannot pass for a result.
        Go next = Go::Download;
        run([&] { next = offline_upload(); }, protocol);
        return next;
    }

    bool shows(const std::string& what) const { return text.find(what) != std::string::npos; }

    // Declared before the session, so the directory exists before s is built and outlives it.
    testsupport::ScratchDir dir;
    Session s;
    int status = -1;
    std::string text;
};

// Pins the exact batch file for a protocol, direction and node. The file is gone once the transfer
// is over, so the text is compared through SEEN, the copy the script makes while it runs.
TEST_F(Transfer, BatchFilesPerProtocol) {
    struct Case {
        const char* node;
        bool upload;
        const char* protocol;
        // The whole batch file with its CR LF line ends. Protocols 3 and 4 expect the same text,
        // and only uploads first delete an old log.
        std::string seen;
    };
    // clang-format off
    const Case cases[] = {
        {" 3 ", true, "8",
         "ECHO OFF\r\nIF EXIST OFFLINE3.LOG DEL OFFLINE3.LOG\r\nDSZ handshake both z pr1 rz OFFLINE3.LOG\r\n"},
        {"3", true, "1", "ECHO OFF\r\nIF EXIST OFFLINE3.LOG DEL OFFLINE3.LOG\r\nLYNX R /D /S /H OFFLINE3.LOG\r\n"},
        {"12", true, "3",
         "ECHO OFF\r\nIF EXIST OFFLINE12.LOG DEL OFFLINE12.LOG\r\nDSZ handshake both pr1 rx OFFLINE12.LOG\r\n"},
        {"12", true, "4",
         "ECHO OFF\r\nIF EXIST OFFLINE12.LOG DEL OFFLINE12.LOG\r\nDSZ handshake both pr1 rx OFFLINE12.LOG\r\n"},
        {"1", true, "7", "ECHO OFF\r\nIF EXIST OFFLINE1.LOG DEL OFFLINE1.LOG\r\nDSZ handshake both pr1 rb -k -g OFFLINE1.LOG\r\n"},
        {"2", false, "1", "ECHO OFF\r\nLYNX S /D /S /H CAT.ZIP\r\n"},
        {"2", false, "2", "ECHO OFF\r\nDSZ handshake both pB4096 sx -k -g CAT.ZIP\r\n"},
        {"2", false, "8", "ECHO OFF\r\nDSZ handshake both pB4096 z sz CAT.ZIP\r\n"},
    };
    // clang-format on
    dir.write("ORDER.IN", OrderFile{}.text());
    // The script appends to SEEN, so it is removed for each case; otherwise the second case would
    // read the first one's batch text as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upload ? "upload " : "download ") + c.protocol + " on node " + c.node);
        SB.NODE = c.node;
        ::unlink("SEEN");
        if (c.upload) {
            upload(c.protocol);
        } else {
            run([] { catalogue_download(); }, c.protocol);
        }
        // The script copies any RECV or SEND batch file it finds, so one left over from an earlier
        // case would also make this comparison fail.
        EXPECT_EQ(dir.read("SEEN"), c.seen);
        EXPECT_FALSE(dir.exists(c.upload ? "RECV3.BAT" : "SEND2.BAT"));
    }
    // Node 12 has its own file names, which the check in the loop does not cover.
    EXPECT_FALSE(dir.exists("RECV12.BAT"));
    EXPECT_FALSE(dir.exists("OFFLINE12.LOG")) << "the received order is deleted after reading";
}

// Follows a good order from the received file into the session fields, onto the caller's screen
// and through the recomputed totals.
TEST_F(Transfer, UploadReadsShowsAndSavesTheOrder) {
    dir.write("ORDER.IN", OrderFile{}.text());
    // An item in the file has three fields and a cart row has a fourth. A value planted there
    // shows whether reading the order leaves it alone.
    D.CART[0][3] = "7";
    EXPECT_EQ(upload(), Go::Options);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(SB.FULLNAME, "JANE DOE");
    EXPECT_EQ(D.SHIPNAME, "JANE DOE");
    EXPECT_EQ(D.BILLPHONE, "(312) 555-0000");
    EXPECT_EQ(D.BANKCITY, "SPRINGFIELD IL");
    EXPECT_EQ(D.SHIPMETHOD, "U.P.S. Brown");
    EXPECT_EQ(D.CART[1][1], "Wick");
    EXPECT_EQ(D.CART[0][3], "7") << "the weight is not in the file";
    EXPECT_EQ(D.SHIPCHARGE, "   4.50") << "the shipping charge stays as received";
    // 9.95 + .25 = 10.20, padded to seven characters; the 99.99 from the file must not survive.
    EXPECT_EQ(D.SUBTOTAL_TEXT, "  10.20") << "recomputed from the prices";
    // The new subtotal plus the received charge: 10.20 + 4.50 = 14.70, not the file's 104.49.
    EXPECT_EQ(D.TOTAL, "  14.70");

    auto hold = text.find("Hold while we read in your order.");
    ASSERT_NE(hold, std::string::npos);
    std::size_t dots = 0;
    // The sentence is 33 characters long, so counting starts right behind its full stop and ends
    // at the first character that is not a dot.
    for (std::size_t i = hold + 33; i < text.size() && text[i] == '.'; ++i) ++dots;
    // 25 dots that do not depend on the items, and three for each of the two items: 31 here.
    EXPECT_EQ(dots, 25u + 3u * 2u);

    // Pins the two-column layout blank by blank. The pay code VA is spelled out as Visa, and the
    // 16-digit card number shows its last four digits behind twelve asterisks.
    for (const char* l :
         {"          Ship to:                               Bill To:\r\n",
          "   Name: JANE DOE                         Name: JOHN ROE\r\n",
          "  Phone: (217) 555-1212                  Phone: (312) 555-0000\r\n",
          "Payment Method: VA                     Shipping Method: U.P.S. Brown\r\n",
          "    Credit Card: Visa                     Bank: FIRST BANK\r\n",
          " Credit Card No: ************4444      City/St: SPRINGFIELD IL\r\n", "Expiration Date: 12/99\r\n"})
        EXPECT_TRUE(shows(l)) << l;
    // Searches the whole output, so the number may not slip out in some other place than the
    // masked line either.
    EXPECT_EQ(text.find("4111222233334444"), std::string::npos) << "the card number is shown back whole";
    // The received file holds the full card number, so it must not outlive the upload.
    EXPECT_FALSE(dir.exists("OFFLINE3.LOG"));
}

// Plants terminal escapes, a bell and a NUL in several fields. The order is still accepted: the
// control bytes are dropped and the printable characters around them stay.
TEST_F(Transfer, ControlCharactersOfAReceivedOrderReachNeitherTheLogNorTheSession) {
    OrderFile order;
    order.items = {{"10\x1b[2J01", "Oil\a lamp\x1b[31m", "9.95"}};
    // Seven characters of amount and one ESC. The charge must still pass as a plain amount, which
    // it can do only without the ESC.
    order.shipcharge = std::string("   4.50\x1b", 8);
    std::string sent = order.text();
    // Replaces the eight characters of the first JANE DOE and leaves the later one alone. The NUL
    // is added as a single character because a C string literal would be cut off at it.
    sent.replace(0, 8, std::string("\x1b]0;owned\aJANE") + '\0' + " DOE\x1b[0m");
    dir.write("ORDER.IN", sent);
    EXPECT_EQ(upload(), Go::Options);
    // What is left of an escape sequence without its ESC is ordinary text, so the ]0;owned and the
    // [0m remain.
    EXPECT_EQ(SB.FULLNAME, "]0;ownedJANE DOE[0m");
    EXPECT_EQ(D.CART[0][0], "10[2J01");
    EXPECT_EQ(D.CART[0][1], "Oil lamp[31m");
    const std::string log = dir.read("ORDER3.LOG");
    ASSERT_FALSE(log.empty());
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Without the cast, a byte above 127 would be negative where char is signed and would
        // wrongly fail the test for 32.
        const auto c = static_cast<unsigned char>(log[i]);
        if (c == '\r' || c == '\n') continue;
        ASSERT_TRUE(c >= 32 && c != 127) << "byte " << int(c) << " at " << i;
    }
    // 19 characters of name and the CR LF make 21, so the log begins with the name and nothing in
    // front of it.
    EXPECT_EQ(log.substr(0, 21), "]0;ownedJANE DOE[0m\r\n");
}

// The received file carries card details in all three cases. They may appear on the screen and in
// the log only when the pay code stands for a card.
TEST_F(Transfer, CardLinesOnlyForCardPayments) {
    struct Case {
        const char* paycode;
        const char* card;  // nullptr: no card lines
    };
    for (const Case& c : {Case{"MAIL-IN", nullptr}, Case{"COD", nullptr}, Case{"MC", "MasterCard"}}) {
        SCOPED_TRACE(c.paycode);
        OrderFile order;
        order.paycode = c.paycode;
        dir.write("ORDER.IN", order.text());
        // Discards what the previous case showed, since the three uploads share one session and an
        // old card line would spoil the search.
        s.take_output();
        upload();
        std::string shown = testsupport::strip_ansi(s.take_output());
        EXPECT_EQ(shown.find("Credit Card No:") != std::string::npos, c.card != nullptr);
        if (c.card) {
            EXPECT_NE(shown.find(std::string("    Credit Card: ") + c.card), std::string::npos);
        }
        // The order's own card lines, empty when it was not paid by card.
        const std::string card_lines = c.card ? "4111222233334444\r\n12/99\r\nFIRST BANK\r\nSPRINGFIELD IL\r\n"
                                              : "\r\n\r\n\r\n\r\n";
        const std::string log = dir.read("ORDER3.LOG");
        // The log is not removed between the cases. The pay code in front of the searched lines
        // ties the match to this case's order.
        EXPECT_NE(log.rfind(std::string(c.paycode) + "\r\n" + card_lines + "U.P.S. Brown\r\n"), std::string::npos);
    }
}

// All twelve items have to be read to reach the amounts behind them, but ten are kept: ten prices
// of 1 give a subtotal of 10.00, where twelve would give 12.00.
TEST_F(Transfer, LongOrderKeepsTheFirstTenItems) {
    OrderFile order;
    order.items.clear();
    for (int i = 1; i <= 12; ++i) order.items.push_back({std::to_string(2000 + i), "Item " + std::to_string(i), "1"});
    dir.write("ORDER.IN", order.text());
    // The tenth row starts with an older text, so the Item 10 on the screen has to come from the
    // file.
    D.CART[10 - 1][1] = "old";
    upload();
    EXPECT_EQ(D.SHIPCHARGE, "   4.50") << "the charge comes after all twelve items";
    EXPECT_EQ(D.SUBTOTAL_TEXT, "  10.00");
    EXPECT_TRUE(shows("Item 10"));
    EXPECT_FALSE(shows("Item 11"));
}

// A received amount that could falsify the shared totals refuses the whole
// order: nothing of it is saved or taken into the session.
TEST_F(Transfer, HostileReceivedAmountsAreRefused) {
    // Names the line of the order that gets the odd amount; Price2 and Price11 are the prices of
    // the second and the eleventh item.
    enum Where { Price2, Price11, Subtotal, Shipping, Total };
    struct Case {
        Where where;
        const char* text;
        const char* refused;  // what the caller is told is wrong; nullptr: the order is saved
    };
    // The limit lies between 999999.99, which is taken, and 1000000, which is refused. Leading
    // blanks are fine, but signs, exponents, hex, NaN, a currency sign and five decimals are not,
    // even though number parsers commonly accept several of them. An empty charge or total is
    // accepted, an empty price is refused.
    const Case cases[] = {
        {Shipping, "1E39", "the shipping charge"},
        {Shipping, "-4.50", "the shipping charge"},
        {Shipping, "4.50E3", "the shipping charge"},
        {Shipping, "4,50", "the shipping charge"},
        {Shipping, "", nullptr},
        {Shipping, "    .50", nullptr},
        {Price2, "-9.95", "the price of item 2"},
        {Price2, "1234567890", "the price of item 2"},
        {Price2, "1234567890.12", "the price of item 2"},
        {Price2, "1000000", "the price of item 2"},
        {Price2, "999999.99", nullptr},
        {Price2, "+9.95", "the price of item 2"},
        {Price2, "9.95 EACH", "the price of item 2"},
        {Price2, "", "the price of item 2"},
        {Price2, "NaN", "the price of item 2"},
        {Price2, "inf", "the price of item 2"},
        {Price2, "0x10", "the price of item 2"},
        {Price2, "1.23456", "the price of item 2"},
        {Price2, "$9.95", "the price of item 2"},
        {Price11, "-1E39", nullptr},  // beyond the ten items taken
        {Subtotal, "1E39", "the subtotal"},
        {Total, "-104.49", "the total"},
        {Total, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.where));
        OrderFile order;
        if (c.where == Price11) {
            // Nine candles on top of the two default items make eleven, so the last one falls just
            // outside the ten that are taken.
            for (int i = 3; i <= 11; ++i) order.items.push_back({std::to_string(3000 + i), "Candle", "1.00"});
            order.items.back()[2] = c.text;
        }
        if (c.where == Price2) order.items[1][2] = c.text;
        if (c.where == Subtotal) order.subtotal = c.text;
        if (c.where == Shipping) order.shipcharge = c.text;
        if (c.where == Total) order.total = c.text;
        dir.write("ORDER.IN", order.text());
        ::unlink("ORDER3.LOG");
        // The totals files are removed so that DAY.DAT, if it exists afterwards, was written by
        // this case.
        for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) ::unlink(name);
        // Gives the session a caller and a cart that differ from the file, so that a refusal which
        // had already copied part of the order would show.
        SB.FULLNAME = "SESSION CALLER";
        D.CARTNEXT = 2;
        D.CART[0] = {"A1", "Lamp", "24.95", "2"};
        s.take_output();
        Go next = upload();
        std::string shown = testsupport::strip_ansi(s.take_output());
        // A refusal does not end the door: the caller goes back to the map, and the received file
        // is deleted either way.
        EXPECT_EQ(status, -1);
        EXPECT_FALSE(dir.exists("OFFLINE3.LOG"));
        if (c.refused) {
            EXPECT_EQ(next, Go::Map);
            // The message names the first wrong amount in words and runs over two lines, which are
            // matched together with their line break.
            EXPECT_NE(shown.find(std::string("Sorry, your order can not be accepted: ") + c.refused +
                                 "\r\nis not a plain amount below 1000000.  Nothing has been saved.\r\n"),
                      std::string::npos)
                << shown;
            EXPECT_FALSE(dir.exists("ORDER3.LOG"));
            EXPECT_FALSE(dir.exists("DAY.DAT"));
            EXPECT_EQ(SB.FULLNAME, "SESSION CALLER");
            EXPECT_EQ(D.CARTNEXT, 2) << "the cart is as it was";
            EXPECT_EQ(D.CART[0][0], "A1");
        } else {
            EXPECT_EQ(next, Go::Options);
            EXPECT_TRUE(dir.exists("ORDER3.LOG"));
            EXPECT_TRUE(dir.exists("DAY.DAT"));
            EXPECT_EQ(shown.find("can not be accepted"), std::string::npos);
        }
    }
}

// An order that is absent or too short is a failure of the door, unlike a refused amount: the
// session ends with a report to the caller, and the received file is still removed.
TEST_F(Transfer, BrokenOrderFilesEndTheDoor) {
    struct Case {
        const char* name;
        OrderFile order;
        // When false, ORDER.IN is not written and the script has nothing to copy, as if the caller
        // had sent no file.
        bool received;
        std::string report;
    };
    OrderFile early;
    // 20 fixed lines, the count and the first item's code: the file ends before that item's
    // description.
    early.cut_after = 22;
    OrderFile huge_count;
    // The count promises far more items than the file has, so reading has to stop at the end of
    // the file and not rely on the number.
    huge_count.count = "99999999999";
    const Case cases[] = {
        {"nothing received", OrderFile{}, false, "File not found\r\n"},
        {"file ends early", early, true, "Error #  62in line  8000\r\n"},
        {"item count beyond the file", huge_count, true, "Error #  62in line  8000\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink("ORDER.IN");
        if (c.received) dir.write("ORDER.IN", c.order.text());
        // Each case ends its session, so the next one gets a new one and sets the SB fields again.
        Session fresh;
        fresh.begin_terminal();
        SB.PROGNAME = "The Souk";
        SB.NODE = "3";
        int end = fresh.run_block([] { offline_upload(); }, {expect("0-exit): "), type("8\r")});
        std::string shown = fresh.caller_text();
        EXPECT_NE(end, -1) << "the door ended";
        EXPECT_NE(shown.find(c.report), std::string::npos) << shown;
        EXPECT_NE(shown.find("Please notify SysOp: Pgm failure in Main Module of The Souk\r\n"), std::string::npos);
        EXPECT_FALSE(dir.exists("OFFLINE3.LOG")) << "no card data stays behind";
        EXPECT_FALSE(dir.exists("RECV3.BAT"));
    }
}

// Answers outside the menu, fractions and an empty line all count as leaving. The script would
// create CALLS on its first start, so the absence of that file proves that no transfer program
// ran.
TEST_F(Transfer, NoProtocolChosenGoesBackToTheMap) {
    for (const char* answer : {"", "0", "9", "X", "-1", "2.5"}) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(upload(answer), Go::Map);
        Go next = Go::Download;
        run([&] { next = catalogue_download(); }, answer);
        EXPECT_EQ(next, Go::Map);
    }
    EXPECT_FALSE(dir.exists("CALLS"));
    EXPECT_FALSE(dir.exists("RECV3.BAT"));
    EXPECT_FALSE(dir.exists("SEND3.BAT"));
}

// No CAT.ZIP is planted here, and the download still reports completion and goes back to the map.
TEST_F(Transfer, DownloadIsCompletedWhateverHappened) {
    SB.NODE = "2";
    Go next = Go::Download;
    run([&] { next = catalogue_download(); }, "8");
    EXPECT_EQ(next, Go::Map);
    // The script notes its arguments without the program's name, which is why the line starts at
    // handshake.
    EXPECT_EQ(dir.read("CALLS"), "handshake both pB4096 z sz CAT.ZIP\n");
    EXPECT_TRUE(shows("Start you download now.............\r\n"));
    EXPECT_TRUE(shows("Transfer completed.\r\n"));
    EXPECT_TRUE(shows("You will find CAT.ZIP on your capture subDir. Use PKZIP to un-Zip the\r\nthe file.\r\n"));
}

TEST_F(Transfer, OversizedUploadIsStoppedAndTheCallerTold) {
    // A valid order comes first, so it is the size alone that stops it: 70000 bytes of filler
    // already exceed 64K (65536).
    dir.write("ORDER.IN", OrderFile{}.text() + std::string(70000, 'x'));
    EXPECT_EQ(upload(), Go::Map);
    EXPECT_TRUE(shows("Transfer stopped: an order file may not be larger than 64K.\r\n"));
    // The upload is stopped before the order is read, so the reading message must not appear.
    EXPECT_FALSE(shows("Hold while we read in your order."));
    EXPECT_FALSE(dir.exists("OFFLINE3.LOG"));
    EXPECT_FALSE(dir.exists("ORDER3.LOG")) << "nothing saved";
}

// The script follows links when it looks for its last argument. A link to a log or a totals file
// would therefore leave its contents in SENT if it were sent.
TEST_F(Transfer, CatalogueIsSentInAnyCaseButNeverACardLog) {
    struct Case {
        const char* name;
        const char* plant;
        std::string sent;  // what the transfer program found to send; empty: nothing
    };
    // The order log is made readable for everyone, so a missing permission cannot be the reason
    // that it is not sent.
    const Case cases[] = {
        {"CAT.ZIP", "printf zip > CAT.ZIP", "sent CAT.ZIP: zip\n"},
        {"lower case", "printf zip > cat.zip", "sent cat.zip: zip\n"},
        {"mixed case", "printf zip > Cat.Zip", "sent Cat.Zip: zip\n"},
        {"a link to an order log", "printf card > ORDER2.LOG && chmod 644 ORDER2.LOG && ln -s ORDER2.LOG CAT.ZIP", ""},
        {"a link to the totals", "printf 1 > YEAR.DAT && ln -s YEAR.DAT CAT.ZIP", ""},
    };
    SB.NODE = "2";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.plant), 0);
        ::unlink("SENT");
        Go next = Go::Download;
        run([&] { next = catalogue_download(); }, "8");
        EXPECT_EQ(next, Go::Map);
        EXPECT_EQ(dir.read("SENT"), c.sent);
        EXPECT_TRUE(shows("Transfer completed.")) << "whatever happened";
        // Removes the names of all cases, since a cat.zip left behind could be found in place of
        // the next case's file.
        ASSERT_EQ(std::system("rm -f CAT.ZIP cat.zip Cat.Zip ORDER2.LOG YEAR.DAT"), 0);
    }
}

// Protocol 1 uses LYNX in both directions, so with its variable unset neither the upload nor the
// download can start its program.
TEST_F(Transfer, ProgramThatCannotStartAbortsTheTransfer) {
    unsetenv("KESTREL_LYNX");
    for (bool is_upload : {true, false}) {
        SCOPED_TRACE(is_upload ? "upload" : "download");
        bool back_to_map = false;
        s.take_output();
        run(
            [&] {
                // The abort leaves the transfer as an exception. It is caught inside the block, so
                // that run_block sees a normal return and the test can tell that it was thrown.
                try {
                    is_upload ? offline_upload() : catalogue_download();
                } catch (const BackToMap&) {
                    back_to_map = true;
                }
            },
            "1");
        std::string shown = testsupport::strip_ansi(s.take_output());
        EXPECT_TRUE(back_to_map);
        auto aborted = shown.find("\r\nTransfer Aborted!\r\n\r\n");
        EXPECT_NE(aborted, std::string::npos) << shown;
        // The search starts at the abort message, so the pause has to come after it and give the
        // caller time to read.
        EXPECT_NE(shown.find(PressKey, aborted), std::string::npos);
        EXPECT_EQ(shown.find("Transfer completed."), std::string::npos);
        // The exception skips the rest of the transfer, yet the door's channel must be closed and
        // the batch files deleted.
        EXPECT_FALSE(channels::is_open(DoorChannel));
    }
    EXPECT_FALSE(dir.exists("RECV3.BAT"));
    EXPECT_FALSE(dir.exists("SEND3.BAT"));
}

TEST_F(Transfer, CommandHelp) {
    dir.write("HELPB", "BACKWARD HELP\r\n");
    dir.write("HELPOFF", "LEAVING HELP\r\n");
    const std::string ask = "      Which Command do you need Help with => ";
    // An unknown letter, an empty line and a doubled letter each leave the help prompt.
    for (const char* leave : {"X", "", "BB"}) {
        SCOPED_TRACE(leave);
        s.take_output();
        int end = s.run_block(
            command_help, {expect(ask), type(" b \r"), expect("BACKWARD HELP"), expect(PressKey), type(" "),
                           expect(ask), type("off\r"), expect("LEAVING HELP"), expect(PressKey), type(" "), expect(ask),
                           type(std::string(leave) + "\r")});
        EXPECT_EQ(end, -1);
        std::string shown = testsupport::strip_ansi(s.take_output());
        EXPECT_NE(shown.find("      Help - Menu Command Information:\r\n\r\n      B)ackward\r\n      C)ashier\r\n"),
                  std::string::npos);
        EXPECT_NE(shown.find("      U)pload \r\n"), std::string::npos);
        // Reports script steps that did not go as planned, which the text searches above would not
        // show.
        for (const auto& p : s.problems()) ADD_FAILURE() << p;
    }
}

// The failure handler on its own: tolerated, retried and reported failures.
class DoorFailure : public ::testing::Test {
protected:
    void SetUp() override {
        set_door_failure_handler(door_failure);
        s.begin_terminal();
        SB.PROGNAME = "The Souk";
    }
    void TearDown() override { set_door_failure_handler(nullptr); }
    testsupport::ScratchDir dir;
    Session s;
};

// Calls the handler once per case and checks its answer, the mode and count it leaves behind and
// the time it waited.
TEST_F(DoorFailure, ToleratedAndRetried) {
    struct Case {
        const char* name;
        // SB.ERRMODE and SB.ERRCOUNT as they are before the call; the fields ending in _after are
        // what the handler must leave.
        int16_t code, errmode, errcount;
        Resume resume;
        int16_t errmode_after, errcount_after;
        double waited;
    };
    // An expected failure goes on with the next step and sets the mode to 1. A lock conflict keeps
    // mode 70, adds one to the count and waits 0.3 seconds; at a count of 49 it is still retried,
    // giving 50. Code 63 is retried too, but only because the mode is 70.
    const Case cases[] = {
        {"missing file expected", 53, 53, 0, Resume::Next, 1, 0, 0},
        {"comm error expected", 57, 57, 9, Resume::Next, 1, 10, 0},
        {"lock conflict", 70, 70, 49, Resume::Retry, 70, 50, 0.3},
        {"bad record while locking", 63, 70, 0, Resume::Retry, 70, 1, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SB.ERRMODE = c.errmode;
        SB.ERRCOUNT = c.errcount;
        Resume got = Resume::Retry;
        EXPECT_EQ(s.run_block([&] { got = door_failure(c.code, 1100); }), -1);
        EXPECT_EQ(got, c.resume);
        EXPECT_EQ(SB.ERRMODE, c.errmode_after);
        EXPECT_EQ(SB.ERRCOUNT, c.errcount_after);
        EXPECT_NEAR(s.elapsed(), c.waited, 0.01);
    }
}

TEST_F(DoorFailure, LockConflictRetriedFiftyTimesThenReported) {
    int attempts = 0;
    int end = s.run_block([&] {
        SB.ERRMODE = errmode::LocksRetried;
        SB.ERRCOUNT = 0;
        // The step fails each time it is tried, so the handler's answer alone decides how often
        // the body runs again.
        door_step(5100, [&] {
            ++attempts;
            raise_failure(fail::PermissionDenied);
        });
    });
    EXPECT_NE(end, -1);
    // The first attempt and fifty retries. Fifty waits of 0.3 seconds give the 15 seconds checked
    // next.
    EXPECT_EQ(attempts, 51);
    EXPECT_GE(s.elapsed(), 15.0);
    std::string shown = s.caller_text();
    EXPECT_NE(shown.find("Permission denied\r\nPlease notify SysOp: Pgm failure in Main Module of The Souk\r\n"
                         "Error #  70in line  5100\r\n"),
              std::string::npos)
        << shown;
}

// Failures that are neither expected nor retried end the door. An empty first_line means that the
// report starts without a sentence about the kind of error.
TEST_F(DoorFailure, ReportedFailures) {
    struct Case {
        const char* name;
        int16_t code, location, errmode;
        std::string first_line;
    };
    const Case cases[] = {
        {"comm error not expected", 57, 2000, 0, "Comm Port I/O Error"},
        {"bad file name even when a missing file is expected", 64, 2000, 53, "Bad file name specified"},
        {"bad record number", 63, 2000, 0, "Bad record number"},
        {"code 5 outside the transfers", 5, 1100, 0, ""},
        {"another code in a transfer step", 61, 8000, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session fresh;
        fresh.begin_terminal();
        SB.PROGNAME = "The Souk";
        SB.ERRMODE = c.errmode;
        int end = fresh.run_block([&] { door_failure(c.code, c.location); });
        EXPECT_NE(end, -1);
        std::string shown = fresh.caller_text();
        std::string error = "Error #  " + std::to_string(c.code) + "in line  " + std::to_string(c.location);
        EXPECT_NE(shown.find(c.first_line + "\r\nPlease notify SysOp: Pgm failure in Main Module of The Souk\r\n" +
                             error + "\r\n"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("Transfer Aborted!"), std::string::npos);
        // The mode is left at the code that was reported, whatever it was before.
        EXPECT_EQ(SB.ERRMODE, c.code);
    }
}

TEST_F(DoorFailure, ReportStaysLocalWithoutTheSerialPort) {
    // With the port switched off, the report must still be readable on the local screen but must
    // not go to the caller.
    SB.MODEMOUT = 0;
    int end = s.run_block([] { door_failure(fail::FileNotFound, 1100); });
    EXPECT_NE(end, -1);
    EXPECT_EQ(s.caller_text().find("Please notify SysOp"), std::string::npos);
    bool on_screen = false;
    // The row where the report lands is not fixed, so all 25 rows are searched.
    for (int row = 1; row <= 25; ++row) {
        auto t = detail::screen().row_text(row);
        if (std::string(t.begin(), t.end()).find("Error #  53in line  1100") != std::string::npos) on_screen = true;
    }
    EXPECT_TRUE(on_screen);
}

// Whole sessions through the door's start-up, map and dispatcher.
void souk_door() {
    // These fields are filled in before door_session, which runs the whole session on them.
    SB.PROGNAME = "The Souk";
    SB.PROGB = "THE-SOUK.";
    SB.PROGVER = "3.05";
    SB.NODELOCK = 1;
    door_session();
}

// Runs the door from its start-up to its exit status, with the drop files and text files of a
// small BBS around it. A step of the script that goes wrong fails the test through run.
class WholeSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this variable protocol 1 cannot start its program, which the aborted transfer
        // below relies on.
        unsetenv("KESTREL_LYNX");
        cfg = testsupport::setup_bbs(dir, dropfiles::Caller{}, {"1", "Brass", "1 Main St", "Anytown, ST 00000"});
        dir.write("WELCOME", "WELCOME TO THE SOUK\r\n");
        dir.write("GOODBYE", "COME AGAIN\r\n");
        set_door_failure_handler(door_failure);
    }
    void TearDown() override { set_door_failure_handler(nullptr); }
    int run(std::vector<Step> script) {
        int end = s.run(souk_door, {cfg}, std::move(script));
        text = s.caller_text();
        for (const auto& p : s.problems()) ADD_FAILURE() << p;
        return end;
    }
    testsupport::ScratchDir dir;
    std::string cfg;
    Session s;
    std::string text;
};

TEST_F(WholeSession, AbortedTransferAndHelpReturnToTheMap) {
    // The floor file the map needs: one line of twelve marks, then a line for each of the twelve
    // stores.
    std::string floor = "OOOOOOOOOOOO\r\n";
    for (int r = 1; r <= 12; ++r) floor += "STORE " + std::to_string(r) + ",ROW 2\r\n";
    dir.write("F1", floor);
    // Enters the door, fails an upload, returns to the map, opens and leaves the help, and logs
    // off. The repeated wait for the map's prompt proves that the session went on after the abort.
    int end = run({expect("(Yes/No/Help)? "), type("Y\r"), expect("=> "), type("U\r"), expect("0-exit): "), type("1\r"),
                   expect("Transfer Aborted!"), expect(PressKey), type(" "), expect("U)pload => "), type("H\r"),
                   expect("Help with => "), type("\r"), expect("U)pload => "), type("OFF\r"), expect(PressKey),
                   type(" ")});
    EXPECT_EQ(end, exit_status::Normal) << text;
    EXPECT_NE(text.find("Returning to Test BBS"), std::string::npos);
    // An aborted transfer is not logged as an error, in contrast to the missing floor file in the
    // next test.
    EXPECT_FALSE(dir.exists("KESTREL.ERR"));
    EXPECT_FALSE(dir.exists("RECV1.BAT"));
}

TEST_F(WholeSession, MissingFloorFileEndsTheDoorWithALoggedReport) {
    int end = run({expect("(Yes/No/Help)? "), type("Y\r")});
    EXPECT_EQ(end, exit_status::Failure);
    auto report = text.find(
        "File not found\r\nPlease notify SysOp: Pgm failure in Main Module of The Souk\r\n"
        "Error #  53in line  1100\r\n");
    ASSERT_NE(report, std::string::npos) << text;
    // Searching from the report onwards checks the order: first the report, then the return to the
    // BBS.
    EXPECT_NE(text.find("Returning to Test BBS", report), std::string::npos) << "back to the BBS through EXITG";
    EXPECT_NE(dir.read("KESTREL.ERR").find("The Souk Main Module Error  53 At Line  1100 ON "), std::string::npos);
}

}  // namespace
