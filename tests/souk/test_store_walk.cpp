// A whole session: from the floor into a store, an item into the cart, and the
// cart priced at the cashier from the rate files.
#include <gtest/gtest.h>

#include <string>

#include "door.h"
#include "dropfiles/dropfiles.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using testsupport::expect;
using testsupport::Session;
using testsupport::type;

namespace {

// Passed to the session as the program to run. The program fields of SB are filled in before
// door_session starts, so the session begins with them in place.
void souk_door() {
    SB.PROGNAME = "The Souk";
    SB.PROGB = "THE-SOUK.";
    SB.PROGVER = "3.05";
    SB.NODELOCK = 1;
    souk::door_session();
}

// Builds a rate file with the fees on a line of their own, then count copies of one rate, ten to a
// line. The separator goes before each rate, so i = 0 ends the fee line first: a count of 70 gives
// the fee line and seven lines of ten.
std::string rates(const std::string& fees, const std::string& rate, int count) {
    std::string text = fees;
    for (int i = 0; i < count; ++i) text += (i % 10 == 0 ? "\r\n" : ",") + rate;
    return text + "\r\n";
}

TEST(StoreWalk, OrderedItemIsPricedAtTheCashier) {
    testsupport::ScratchDir dir;
    dropfiles::Caller caller;
    auto cfg = testsupport::setup_bbs(dir, caller, {"1", "Brass", "1 Main St", "Anytown, ST 00000"});
    std::string floor = "OOOOOOOOOOOO\r\n";
    // Twelve stores are listed, but screens and an index are written just for store 1, the one the
    // script enters.
    for (int r = 1; r <= 12; ++r) floor += "STORE " + std::to_string(r) + ",OPEN\r\n";
    dir.write("F1", floor);
    dir.write("WELCOME", "WELCOME TO THE SOUK\r\n");
    dir.write("GOODBYE", "COME AGAIN\r\n");
    dir.write("S1", "LAMPS AND LIGHTS\r\n");
    dir.write("S1.INX", "1\r\n1004,Brass lamp with shade,24.95,3\r\n");
    dir.write("S1I1", "A FINE LAMP\r\n");
    // Each table repeats a single rate, so the row that is looked up does not change the amount.
    // The expected charges follow from the fees: 0.50 + 0.30 + 4 is 4.80, and 3.50 more is 8.30; 0
    // + .25 + 8 is 8.25, and 4 more is 12.25.
    dir.write("USMAIL", rates("1,0.40,0.50", "5", 70));
    dir.write("UPSBROWN", rates("0.50,0.30,3.50", "4", 70));
    dir.write("UPSBLUE", rates("0,.25,4", "8", 70));
    dir.write("FEDEXP", rates("0.40,7", "13", 150));

    set_door_failure_handler(souk::door_failure);
    Session s;
    // The common tail of the pause text, so one string serves the pause after the order and the
    // one on leaving.
    const std::string key = " to continue...";
    // clang-format off
    int status = s.run(souk_door, {cfg},
                       {expect("Are you ready to go shopping "), type("Y\r"), expect("=> "), type("L\r"),
                        expect("Which item are you interested in? "), type("1\r"),
                        expect("Plus Shipping & Insurance"), type("O\r"), expect(key), type(" "),
                        expect("Which item are you interested in? "), type("0\r"), expect("=> "), type("C\r"),
                        expect("Select Option "), type("C\r"), expect("Selection: "), type("OFF\r"),
                        expect("Are you sure you still want to exit "), type("Y\r"), expect(key), type(" ")});
    // clang-format on
    set_door_failure_handler(nullptr);
    const std::string text = s.caller_text();
    // Script problems are reported before the checks on the text, since a dialogue that went off
    // course explains the failures after it.
    for (const auto& p : s.problems()) ADD_FAILURE() << p;
    EXPECT_EQ(status, exit_status::Normal) << text;
    EXPECT_NE(text.find("  1. Brass lamp with shade...................  $   24.95\r\n"), std::string::npos);
    EXPECT_NE(text.find("Your order has been saved."), std::string::npos);
    // Subtotal 24.95 (one hundred), 3 units in one parcel.
    for (const char* charge : {"   6.40", "   6.50", "   4.80", "   8.30", "   8.25", "  12.25", "  15.50"})
        EXPECT_NE(text.find(std::string("$ ") + charge + "\r\n"), std::string::npos) << charge;
    EXPECT_FALSE(dir.exists("KESTREL.ERR"));
}

}  // namespace
