// The cashier dialogue, the purchase list, item deletion and leaving.
#include <sstream>

#include "checkout_fixture.h"

using namespace checkout_test;
using namespace testsupport;
using kestrel::SB;

namespace {

// Prices and weights are text, as in the cart. The missing decimals in "10" and "5.5" matter,
// because item lines show a price as it was written while sums get two decimals.
const Item Lamp = {"A100", "Brass lamp with shade", "24.95", "2"};
const Item Teapot = {"B200", "Teapot", "10", "1"};
const Item Rug = {"C300", "Rug", "5.5", "3"};

// Charges for methods 1 to 7 in order. Methods 2, 4 and 6 are the COD forms of the one before.
const std::array<const char*, 7> AllMethods = {"3", "3.5", "4", "7.5", "5", "8.5", "9"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    // Whatever follows the last line end is kept, even when it is empty. A text that ends in a
    // line end therefore gives one more element than it has lines, and
    // CardLinesHoldOnlyTheOrdersOwnCardForm counts on that.
    lines.push_back(text.substr(from));
    return lines;
}

using Cashier = CheckoutTest;

TEST_F(Cashier, EmptyCartHasNoPurchasesToCheckOutListOrDelete) {
    // All three options stop at the same message and pause, and send the caller back to the
    // options.
    for (const char* option : {"C", "L", "D"}) {
        SCOPED_TRACE(option);
        Go next = run(souk::options_screen, join({answer("Select Option", option), press()}));
        EXPECT_EQ(next, Go::Cashier);
        EXPECT_EQ(count(shown(), "Sorry, You have no purchases"), 1u);
    }
    // The script is empty, so this also shows that nothing is asked on the way.
    EXPECT_EQ(run(souk::cashier_entry, {}), Go::Options) << "an empty cart is not priced";
}

TEST_F(Cashier, OptionsLeadByFirstCharacter) {
    set_cart({Lamp});
    // clang-format off
    struct Case {
        // Only the first character counts and its case doesn't matter, so "off" leaves just as an
        // O would. An unknown option leads to Go::Cashier, which means the options again.
        const char* answer;
        Go next;
    } cases[] = {{"R", Go::Map},       {"Resume", Go::Map}, {"E", Go::Leave},
                 {"off", Go::Leave},   {"X", Go::Cashier},  {"9", Go::Cashier}};
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(run(souk::options_screen, answer("Select Option", c.answer)), c.next);
    }
    // Throws away the screens of the loop above, so that the count below covers only the next run.
    shown();
    EXPECT_EQ(run(souk::options_screen, join({answer("Select Option", ""), answer("Select Option", "R")})), Go::Map);
    EXPECT_EQ(count(shown(), "Check-Out Counter Options"), 2u) << "an empty answer redraws the options";
}

TEST_F(Cashier, MenuOffersOnlyMethodsWithACharge) {
    set_cart({Lamp});
    // Methods 1, 2 and 7 have no charge and must be neither listed nor accepted.
    set_charges({"0", "0", "4.5", "7", "5.5", "9", "0"});
    std::vector<Step> script;
    // The first three are methods without a charge, 8 and 0 are outside the list, and the last is
    // an empty answer. Each brings the menu back. With H and the final OFF the prompt is shown
    // eight times.
    for (const char* a : {"1", "2", "7", "8", "0", ""}) script = join({script, answer("Selection: ", a)});
    script = join({script, answer("Selection: ", "H"), press(), answer("Selection: ", "OFF")});
    EXPECT_EQ(run(souk::options_screen, join({answer("Select Option", "C"), script})), Go::Leave);
    std::string text = shown();
    for (const char* offered : {"3. UPS BROWN     $    4.50", "4. UPS BROWN COD $    7.00",
                                "5. UPS Blue      $    5.50", "6. UPS Blue COD  $    9.00", "H. Help: Shipping Info"})
        EXPECT_NE(text.find(offered), std::string::npos) << offered;
    // The search covers all the text shown, options and help included, so these fragments must not
    // turn up anywhere else on those screens.
    for (const char* hidden : {"1. ", "2. ", "7. "}) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(count(text, "Selection: "), 8u) << "1, 2, 7, 8, 0, empty and H draw the menu again";
    EXPECT_EQ(count(text, "Shipping information"), 1u) << "H shows CASHIER";
}

TEST_F(Cashier, WeightlessCartSkipsTheMenuAndPaysTheSubtotal) {
    set_cart({Lamp, Teapot});
    set_charges({"0", "0", "0", "0", "0", "0", "0"});
    // Must be cleared by the check-out. Otherwise the order would name a shipping method the
    // caller never chose this time.
    D.SHIPMETHOD = "U.P.S. Blue";  // from an earlier check-out
    // No menu answer is in the script: after option C the next prompt is already the ship-to form.
    Go next = run(souk::options_screen, join({answer("Select Option", "C"), ship_to(), answer("Correct", "Y"),
                                              answer("Payment Method", "I"), press(), press()}));
    EXPECT_EQ(next, Go::Options);
    std::string text = shown();
    EXPECT_EQ(text.find("Shipping Method"), std::string::npos);
    EXPECT_EQ(D.SHIPMETHOD, "");
    EXPECT_EQ(D.SHIPCHARGE, "");
    EXPECT_EQ(D.PAYCODE, "MAIL-IN");
    // 24.95 and 10 with no shipping added. The amount is right-aligned to seven characters, hence
    // the two blanks.
    EXPECT_EQ(D.TOTAL, "  34.95");
    EXPECT_NE(text.find("Shipping & Ins:         \r\n"), std::string::npos) << "no amount on the shipping line";
    EXPECT_NE(text.find("Please send a check or money order for $   34.95 TO:"), std::string::npos);
    EXPECT_NE(text.find("Acme, 12 Market St, Tulsa, OK 74100"), std::string::npos);
}

TEST_F(Cashier, ShipToChecksTheAnswerAsTyped) {
    static const char* const prompts[] = {"Name: ", "Address: ", "City: ", "State: ", "Zip: ", "xxx-xxxx "};
    const std::array<std::string, 6> defaults = {"Ann Buyer", "1 Main St", "Springfield",
                                                 "IL",        "12345",     "(555) 555-1212"};
    // The length is checked on the answer as typed, and blanks are trimmed only for storing. " CA
    // " has four characters and is refused, while "C " has two, passes and is stored as "C".
    struct Case {
        const char* name;
        std::size_t field;
        std::vector<std::string> refused;
        std::string accepted;
        std::string stored;
    } cases[] = {
        {"one-letter state", 3, {"C"}, "CA", "CA"},
        {"three-letter state", 3, {"CAL", " CA "}, "ca", "CA"},
        {"two characters with a blank", 3, {}, "C ", "C"},
        {"seven-digit phone", 5, {"555-1212", "555 555 1212 x99"}, "(555) 555-1212", "(555) 555-1212"},
        {"phone with hyphens", 5, {}, "555-555-1212", "555-555-1212"},
        {"empty name", 0, {""}, "  Ann  ", "ANN"},
        {"OFF is a name", 0, {}, "off", "OFF"},
    };
    // Pointers to the door's fields in prompt order, so that the field number of a case picks the
    // prompt, the ship-to field and the billing field alike.
    std::string souk::Door::*ship[] = {&souk::Door::SHIPNAME,  &souk::Door::SHIPADDR, &souk::Door::SHIPCITY,
                                       &souk::Door::SHIPSTATE, &souk::Door::SHIPZIP,  &souk::Door::SHIPPHONE};
    std::string souk::Door::*bill[] = {&souk::Door::BILLNAME,  &souk::Door::BILLADDR, &souk::Door::BILLCITY,
                                       &souk::Door::BILLSTATE, &souk::Door::BILLZIP,  &souk::Door::BILLPHONE};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_cart({Lamp});
        set_charges(AllMethods);
        std::vector<Step> form;
        for (std::size_t i = 0; i < 6; ++i) {
            // The refused answers go in before the accepted one at the field under test. The form
            // has to ask the same prompt again after each of them without going back to an earlier
            // field.
            if (i == c.field)
                for (const auto& r : c.refused) form = join({form, answer(prompts[i], r)});
            form = join({form, answer(prompts[i], i == c.field ? c.accepted : defaults[i])});
        }
        // US Mail COD: the form leads straight to the COD confirmation.
        Go next = run(souk::options_screen,
                      join({answer("Select Option", "C"), answer("Selection: ", "2"), form, press(), press()}));
        EXPECT_EQ(next, Go::Options);
        EXPECT_EQ(D.*ship[c.field], c.stored);
        // A COD order has no card form, so the billing fields are copies of the ship-to ones.
        EXPECT_EQ(D.*bill[c.field], c.stored);
        // One showing for the accepted answer and one for each refused answer.
        EXPECT_EQ(count(shown(), prompts[c.field]), 1 + c.refused.size());
    }
}

TEST_F(Cashier, CodGoesStraightToItsConfirmation) {
    set_cart({Lamp});
    set_charges(AllMethods);
    // The blanks around the 4 show that the menu answer is trimmed before it is compared.
    Go next = run(souk::options_screen,
                  join({answer("Select Option", "C"), answer("Selection: ", " 4 "), ship_to(), press(), press()}));
    EXPECT_EQ(next, Go::Options);
    std::string text = shown();
    EXPECT_EQ(text.find("Info Correct"), std::string::npos);
    EXPECT_EQ(text.find("Payment Method"), std::string::npos);
    EXPECT_NE(text.find("You have selected to have us ship your order COD."), std::string::npos);
    // 24.95 for the lamp and 7.50 for method 4.
    EXPECT_NE(text.find("Please have $   32.45 in cash ready when your order is delivered."), std::string::npos);
    EXPECT_EQ(D.PAYCODE, "COD");
    EXPECT_EQ(D.SHIPMETHOD, "U.P.S. Brown COD");
    EXPECT_EQ(D.SHIPCHARGE, "   7.50");
    // Copied from the ship-to form, in capitals like every stored name here.
    EXPECT_EQ(D.BILLNAME, D.SHIPNAME);
    EXPECT_EQ(D.BILLPHONE, "(555) 555-1212");
}

// The whole trimmed answer has to be N in either case, or empty, to count as a no. "NO" goes on to
// the payment question. CardConfirmationTakesTheFirstCharacter shows the later question treating
// "NO" as a no.
TEST_F(Cashier, OnlyAWholeNMeansNoAtTheFirstQuestion) {
    struct Case {
        const char* answer;
        bool goes_on;
    } cases[] = {{"NO", true}, {"Y", true}, {"  n  ", false}, {"N", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        set_cart({Lamp});
        set_charges(AllMethods);
        // A no leads back to the shipping menu, where OFF ends the run. The script must follow the
        // branch, because a step waiting for a prompt that never comes is reported as a problem.
        auto tail = c.goes_on ? join({answer("Payment Method", "IN"), press(), press()}) : answer("Selection: ", "OFF");
        Go next = run(souk::options_screen, join({answer("Select Option", "C"), answer("Selection: ", "1"), ship_to(),
                                                  answer("Correct", c.answer), tail}));
        EXPECT_EQ(next, c.goes_on ? Go::Options : Go::Leave);
        if (c.goes_on) {
            EXPECT_EQ(D.PAYCODE, "MAIL-IN");
        }
        // A second menu is the sign that the answer was taken as a no.
        EXPECT_EQ(count(shown(), "Selection: "), c.goes_on ? 1u : 2u);
    }
}

// M stands for the first card, so "MAIL" chooses that and not payment by mail, which is I. Other
// letters, blanks and an empty answer repeat the question.
TEST_F(Cashier, PaymentMethodByFirstCharacter) {
    struct Case {
        std::vector<std::string> answers;
        const char* paycode;
    } cases[] = {{{"MAIL"}, "MC"}, {{"visa"}, "VA"}, {{"X", "", "  ", "I"}, "MAIL-IN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.back());
        set_cart({Lamp});
        set_charges(AllMethods);
        std::vector<Step> script = join(
            {answer("Select Option", "C"), answer("Selection: ", "1"), ship_to(), answer("Correct", "Y")});
        for (const auto& a : c.answers) script = join({script, answer("Payment Method", a)});
        bool card = std::string(c.paycode) != "MAIL-IN";
        if (card) {
            // OFF at the last question ends the run before the order is completed. PAYCODE is
            // already set by then, so it can still be checked.
            script = join({script, card_form(), answer("Correct", "Y"), answer("Is this correct", "OFF")});
        } else {
            script = join({script, press(), press()});
        }
        EXPECT_EQ(run(souk::options_screen, script), card ? Go::Leave : Go::Options);
        EXPECT_EQ(D.PAYCODE, c.paycode);
        // One prompt for each answer given: refused answers repeat it, and the accepted one ends
        // it.
        EXPECT_EQ(count(shown(), "Payment Method"), c.answers.size());
    }
}

TEST_F(Cashier, CardFormRepeatsItselfAndKeepsTheShipToName) {
    set_cart({Lamp});
    set_charges(AllMethods);
    // An N after the card form asks for the card form again and keeps the method and the ship-to
    // answers. The second form replaces every field of the first.
    Go next = run(souk::options_screen,
                  join({answer("Select Option", "C"), answer("Selection: ", "5"), ship_to(), answer("Correct", "Y"),
                        answer("Payment Method", "M"), card_form("Wrong Name"), answer("Correct", "N"),
                        card_form("Card Holder"), answer("Correct", "Y"), answer("Is this correct", "Y"), press()}));
    EXPECT_EQ(next, Go::Options);
    std::string text = shown();
    EXPECT_EQ(count(text, "The Cashier Needs to know the following about your Credit Card:"), 2u);
    EXPECT_EQ(count(text, "Selection: "), 1u) << "the card form's question repeats only the card form";
    EXPECT_NE(text.find("You have selected to charge your purchase on your Credit Card."), std::string::npos);
    EXPECT_EQ(D.PAYCODE, "MC");
    EXPECT_EQ(D.SHIPNAME, "ANN BUYER");
    // The name from the second form. "Wrong Name" must not survive, and the ship-to name checked
    // above must not be touched by either form.
    EXPECT_EQ(D.BILLNAME, "CARD HOLDER");
    EXPECT_EQ(D.BILLSTATE, "OH");
    EXPECT_EQ(D.CARDNO, "4111 1111");
    EXPECT_EQ(D.BANKCITY, "DAYTON OH");
    EXPECT_EQ(D.SHIPMETHOD, "U.P.S. Blue");
}

// This question goes by the first character: N or an empty answer returns to the shipping menu, Y
// completes the order and OFF leaves at once.
TEST_F(Cashier, CardConfirmationTakesTheFirstCharacter) {
    struct Case {
        const char* answer;
        Go next;
        std::size_t menus;
    } cases[] = {{"NO", Go::Leave, 2}, {"", Go::Leave, 2}, {"OFF", Go::Leave, 1}, {"YES", Go::Options, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        set_cart({Lamp});
        set_charges(AllMethods);
        // Three endings: the closing pause after a yes, an OFF at the second menu after a no, and
        // nothing after OFF, since the screen has already returned.
        auto tail = c.next == Go::Options ? press() : c.menus == 2 ? answer("Selection: ", "OFF") : std::vector<Step>{};
        Go next = run(souk::options_screen, join({answer("Select Option", "C"), answer("Selection: ", "1"), ship_to(),
                                                  answer("Correct", "Y"), answer("Payment Method", "V"), card_form(),
                                                  answer("Correct", "Y"), answer("Is this correct", c.answer), tail}));
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(count(shown(), "Selection: "), c.menus);
    }
}

TEST_F(Cashier, OrderSummaryAmountsEndInColumn57) {
    // Both texts are too long for their columns. The item number is cut to 6 characters and the
    // description to 40, so the first line shows that the price still stands in its place.
    set_cart({{"LONGITEMNUMBER", std::string(45, 'x'), "24.95", "1"}, Teapot});
    D.SHIPCHARGE = "   4.50";
    // order_summary() gives back no next screen, while run() needs one. The lambda returns a fixed
    // value to fill in.
    EXPECT_EQ(run(
                  [] {
                      souk::order_summary();
                      return Go::Map;
                  },
                  {}),
              Go::Map);
    auto lines = lines_of(shown());
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "LONGIT " + std::string(40, 'x') + " $   24.95");
    // A short description is filled with dots to the same 40 characters: 6 for the word and 34
    // dots.
    EXPECT_EQ(lines[1], "B200   Teapot" + std::string(34, '.') + " $      10");
    EXPECT_EQ(lines[2], std::string(48, ' ') + "---------");
    EXPECT_EQ(lines[3], std::string(32, ' ') + "Subtotal:       $   34.95");
    EXPECT_EQ(lines[4], std::string(26, ' ') + "Shipping & Ins:            4.50");
    EXPECT_EQ(lines[6], std::string(35, ' ') + "Total:       $   39.45");
    // For an item line the width is 6 + 1 + 40 for number, blank and description, then 3 for the
    // dollar sign with its blanks and 7 for the amount, 57 in all.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), 57u) << i;
    EXPECT_EQ(D.SUBTOTAL, testsupport::dec("34.95"));
    EXPECT_EQ(D.SUBTOTAL_TEXT, "  34.95");
    // 34.95 and the 4.50 already in SHIPCHARGE. The summary reads that text and does not work the
    // charge out again.
    EXPECT_EQ(D.TOTAL, "  39.45");
}

// A price longer than the column is shown whole, growing to the right from
// the same place as the subtotal below it.
TEST_F(Cashier, ALongPriceIsShownWhole) {
    set_cart({{"A1", "Lamp", "999999.9999", "1"}});
    D.SHIPCHARGE = "";
    EXPECT_EQ(run(
                  [] {
                      souk::order_summary();
                      return Go::Map;
                  },
                  {}),
              Go::Map);
    auto lines = lines_of(shown());
    ASSERT_GE(lines.size(), 4u);
    // The eleven characters of the price begin at column 51, where the seven-character amounts
    // begin too. The line grows to the right, and nothing is cut off.
    EXPECT_EQ(lines[0], "A1     Lamp" + std::string(36, '.') + " $ 999999.9999");
    EXPECT_EQ(lines[2], std::string(32, ' ') + "Subtotal:       $ 999999.9999");
}

using Purchases = CheckoutTest;

TEST_F(Purchases, ListShowsTheItemsAndTheirSubtotal) {
    // The prices have two, one and no decimals to spare: 10, 5.5 and 2 are listed as written,
    // while their sum is shown as 17.50.
    set_cart({{"X1", "Ten", "10", "0"}, {"X2", std::string(45, 'd'), "5.5", "0"}, {"X3", "Two dollar", "2", "0"}});
    EXPECT_EQ(run(souk::options_screen, join({answer("Select Option", "L"), press()})), Go::Cashier);
    std::string text = shown();
    EXPECT_NE(text.find("Your order:"), std::string::npos);
    EXPECT_NE(text.find("X1     Ten" + std::string(37, '.') + " $      10"), std::string::npos);
    EXPECT_NE(text.find("X2     " + std::string(40, 'd') + " $     5.5"), std::string::npos);
    EXPECT_NE(text.find("X3     Two dollar" + std::string(30, '.') + " $       2"), std::string::npos);
    EXPECT_NE(text.find(std::string(32, ' ') + "Subtotal:       $   17.50\r\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(48, ' ') + "Plus Shipping & Insurance"), std::string::npos);
    EXPECT_EQ(D.SUBTOTAL_TEXT, "  17.50");
    // Listing must not change the cart: three items leave the next free place at 4.
    EXPECT_EQ(D.CARTNEXT, 4);
}

// Deleting from the middle or the front moves the later items down and shows a message with a
// pause. Taking off the last one, position 3 here, ends without either. "02" is read as 2, while
// 0, 4, a negative number, a fraction, letters and an empty answer leave all three items in place.
TEST_F(Purchases, DeletionKeepsTheCartWholeForAnythingButAPosition) {
    // clang-format off
    struct Case {
        const char* answer;
        std::vector<Item> left;
        bool message;
    } cases[] = {
        {"3", {Lamp, Teapot}, false}, {"1", {Teapot, Rug}, true},        {"02", {Lamp, Rug}, true},
        {"0", {Lamp, Teapot, Rug}, false}, {"4", {Lamp, Teapot, Rug}, false}, {"-1", {Lamp, Teapot, Rug}, false},
        {"1.5", {Lamp, Teapot, Rug}, false}, {"ABC", {Lamp, Teapot, Rug}, false}, {"", {Lamp, Teapot, Rug}, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        set_cart({Lamp, Teapot, Rug});
        auto script = join({answer("Select Option", "D"), answer("delete? ", c.answer)});
        // The pause comes only with the message, so the script answers it only then.
        if (c.message) script = join({script, press()});
        EXPECT_EQ(run(souk::options_screen, script), Go::Cashier);
        std::string text = shown();
        // The numbered list is drawn before the question, so the third item appears in it even
        // when that is the one deleted.
        EXPECT_NE(text.find(" 3.  Rug" + std::string(37, '.') + " $     5.5"), std::string::npos);
        EXPECT_EQ(count(text, "Requested Item has been deleted."), c.message ? 1u : 0u);
        ASSERT_EQ(D.CARTNEXT, static_cast<int16_t>(c.left.size() + 1));
        // Compares order as well as content, so a gap or a swapped pair after a deletion would
        // show up.
        for (std::size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(D.CART[i], c.left[i]) << i;
    }
}

TEST_F(Purchases, DeletionRecomputesTheSubtotalAndWeight) {
    set_cart({Lamp, Teapot, Rug});
    EXPECT_EQ(run(souk::options_screen, join({answer("Select Option", "D"), answer("delete? ", "1"), press()})),
              Go::Cashier);
    // Teapot and rug are left: 10 + 5.5 = 15.5, with a weight of 1 + 3 = 4. Both figures must
    // follow the deletion without another pricing.
    EXPECT_EQ(D.SUBTOTAL, testsupport::dec("15.5"));
    EXPECT_EQ(D.WEIGHT, 4);
}

TEST_F(Purchases, OffAtTheDeletionPromptLeadsToTheWarning) {
    set_cart({Lamp, Teapot});
    // OFF only returns Go::Leave and deletes nothing. The test calls the leaving procedure itself
    // because options_screen merely names the next step.
    EXPECT_EQ(run(souk::options_screen, join({answer("Select Option", "D"), answer("delete? ", "off")})), Go::Leave);
    shown();
    EXPECT_EQ(run(souk::leaving_procedure, answer("exit", "N")), Go::Cashier);
    EXPECT_NE(shown().find("You did not go to the Cashier."), std::string::npos);
    // Both items are still there after the caller decides to stay.
    EXPECT_EQ(D.CARTNEXT, 3);
}

using Leaving = CheckoutTest;

TEST_F(Leaving, AnEmptyCartLeavesWithoutAWarning) {
    // With nothing in the cart the procedure goes straight to the farewell and its pause, and ends
    // the program there instead of returning.
    int status = run_to_end([] { souk::leaving_procedure(); }, press());
    EXPECT_EQ(status, kestrel::exit_status::Normal);
    // The raw output is kept because the colour check needs the escape sequences that strip_ansi
    // takes out.
    std::string raw = s.caller_output();
    std::string text = strip_ansi(raw);
    EXPECT_EQ(text.find("You did not go"), std::string::npos);
    EXPECT_NE(text.find("Come again"), std::string::npos);
    auto title = raw.find("The Souk Door Ver 3.05");
    ASSERT_NE(title, std::string::npos);
    // Searching backwards from the title finds the last escape sequence before it, which is the
    // colour in force. The sequence compared below is 12 characters long.
    auto colour = raw.rfind("\x1b[", title);
    EXPECT_EQ(raw.substr(colour, 12), "\x1b[0;1;31;40m") << "the title is red";
    auto line_start = text.rfind('\n', text.find("The Souk Door Ver 3.05"));
    // The title has 22 characters, and centred on an 80-column screen it starts after (80 - 22) /
    // 2 = 29 blanks.
    EXPECT_EQ(text.substr(line_start + 1, 29), std::string(29, ' ')) << "the title is centred";
}

TEST_F(Leaving, ItemsInTheCartAskFirst) {
    // An empty answer counts as a no here, so pressing Enter by mistake doesn't cost the caller
    // the order.
    for (const char* a : {"no", "N", ""}) {
        SCOPED_TRACE(a);
        set_cart({Lamp});
        EXPECT_EQ(run(souk::leaving_procedure, answer("exit", a)), Go::Cashier);
        // The cart is untouched: one item, next free place 2.
        EXPECT_EQ(D.CARTNEXT, 2);
        std::string text = shown();
        EXPECT_NE(text.find("Cashier, your order will be deleted and not processed."), std::string::npos);
        EXPECT_EQ(text.find("Come again"), std::string::npos);
    }
}

// Only an N keeps the caller: every other answer is the farewell.
class LeavingAnswer : public CheckoutTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LeavingAnswer, DropsTheCartAndLeaves) {
    set_cart({Lamp});
    // Leaving ends the program, so run_to_end is used and the status is checked, not a next
    // screen. The pause belongs to the farewell.
    EXPECT_EQ(run_to_end([] { souk::leaving_procedure(); }, join({answer("exit", GetParam()), press()})),
              kestrel::exit_status::Normal);
    std::string text = shown();
    EXPECT_NE(text.find("You did not go to the Cashier."), std::string::npos);
    EXPECT_NE(text.find("Come again"), std::string::npos);
    EXPECT_NE(text.find("The Souk Door Ver 3.05"), std::string::npos);
}

// Besides yes in several forms there are answers that mean nothing, a digit among them. None of
// them starts with N, and that alone decides.
INSTANTIATE_TEST_SUITE_P(AnyButN, LeavingAnswer, ::testing::Values("Yes", "y", "X", "OK", "9", "quit"));

}  // namespace

namespace {

// How one order of a call is paid, as the caller's answers from the options.
enum class Pay { Card, MailIn, Cod, CardThenMailIn };

// Builds the caller's answers for one order, from the options to the last pause. Method 1 leads to
// the payment question and method 2, being COD, skips it, so the two need different scripts.
std::vector<Step> order_paid(Pay pay) {
    const auto start = join({answer("Select Option", "C")});
    switch (pay) {
    case Pay::Card:
        return join({start, answer("Selection: ", "1"), ship_to(), answer("Correct", "Y"),
                     answer("Payment Method", "V"), card_form(), answer("Correct", "Y"), answer("Is this correct", "Y"),
                     press()});
    case Pay::MailIn:
        return join({start, answer("Selection: ", "1"), ship_to(), answer("Correct", "Y"),
                     answer("Payment Method", "I"), press(), press()});
    case Pay::Cod: return join({start, answer("Selection: ", "2"), ship_to(), press(), press()});
    case Pay::CardThenMailIn:
        // The card form filled, the card confirmation said no, then mailed payment.
        return join({start, answer("Selection: ", "1"), ship_to(), answer("Correct", "Y"),
                     answer("Payment Method", "M"), card_form(), answer("Correct", "Y"), answer("Is this correct", "N"),
                     answer("Selection: ", "1"), ship_to(), answer("Correct", "Y"), answer("Payment Method", "I"),
                     press(), press()});
    }
    // Each enumerator has returned above. This gives a value on the path after the switch.
    return {};
}

}  // namespace

TEST_F(Cashier, CardLinesHoldOnlyTheOrdersOwnCardForm) {
    // As stored, in capitals, from the answers given in card_form(): number, expiry date, bank and
    // the bank's place.
    const std::string card_lines[] = {"4111 1111", "12/99", "FIRST BANK", "DAYTON OH"};
    // Each row is one call with its orders in sequence. A card order comes before a mailed or COD
    // one to show that its card details are not carried over.
    const std::vector<std::vector<Pay>> calls = {
        {Pay::Card, Pay::MailIn},           {Pay::Card, Pay::Cod}, {Pay::Card, Pay::Card},
        {Pay::MailIn, Pay::Card, Pay::Cod}, {Pay::CardThenMailIn}, {Pay::Card, Pay::CardThenMailIn, Pay::Card},
    };
    for (std::size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE("call " + std::to_string(k + 1));
        // The door state is cleared between calls but not between the orders of one call, so
        // anything an order leaves behind is there for the next.
        D = souk::Door{};
        // The node number is part of the log's name, so each call writes a file of its own and the
        // line count starts from zero.
        SB.NODE = std::to_string(k + 1);
        for (Pay pay : calls[k]) {
            set_cart({Lamp});
            // The test enters at the options screen and never goes through cashier_entry, so the
            // charges have to be set by hand for each order.
            set_charges(AllMethods);
            EXPECT_EQ(run(souk::options_screen, order_paid(pay)), Go::Options);
        }
        const auto lines = lines_of(dir.read("ORDER" + SB.NODE + ".LOG"));
        // The extra element is the empty piece after the last line end. Two orders give 2 * 27 + 1
        // = 55.
        ASSERT_EQ(lines.size(), calls[k].size() * 27 + 1) << "24 + 3 lines an order";
        for (std::size_t i = 0; i < calls[k].size(); ++i) {
            SCOPED_TRACE("order " + std::to_string(i + 1));
            // CardThenMailIn counts as no card order: its card form was filled in, but payment was
            // changed to mail, so its four lines must be empty.
            const bool card = calls[k][i] == Pay::Card;
            for (std::size_t l = 0; l < 4; ++l)
                EXPECT_EQ(lines[i * 27 + 15 + l], card ? card_lines[l] : "") << "line " << 16 + l;
        }
    }
}
