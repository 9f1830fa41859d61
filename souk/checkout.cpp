// The cashier: options, the check-out chain, the order summary, the purchase
// list, item deletion and the leaving procedure.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <optional>

#include "door.h"

namespace souk {

using namespace kestrel;

namespace {

struct Method {
    const char* label;  // menu label after "m."
    const char* name;   // SHIPMETHOD
    const char* paycode;
};

// Row i goes with D.CHARGE[i] and menu number i + 1, so the order has to match first_method in
// Carriers: UPSBLUE starts at index 4, which is menu number 5. An empty paycode leaves the payment
// to be asked for later; COD settles it with the method.
const std::array<Method, Methods> MethodTable = {{
    {" US Mail       ", "U. S. Mail", ""},
    {" US Mail COD   ", "U. S. Mail COD", "COD"},
    {" UPS BROWN     ", "U.P.S. Brown", ""},
    {" UPS BROWN COD ", "U.P.S. Brown COD", "COD"},
    {" UPS Blue      ", "U.P.S. Blue", ""},
    {" UPS Blue COD  ", "U.P.S. Blue COD", "COD"},
    {" Fed Express   ", "Federal Express", ""},
}};

enum class Check { NotEmpty, State, Phone };

// One form question; copy is the bill-to field a ship-to answer also fills.
struct Field {
    const char* prompt;
    std::string Door::*field;
    std::string Door::*copy;
    Check check;
};

// The bill-to copies serve mail-in and COD orders, which never see CardForm. A card order
// overwrites all six there.
const std::array<Field, 6> ShipToForm = {{
    {"        Name: ", &Door::SHIPNAME, &Door::BILLNAME, Check::NotEmpty},
    {"     Address: ", &Door::SHIPADDR, &Door::BILLADDR, Check::NotEmpty},
    {"        City: ", &Door::SHIPCITY, &Door::BILLCITY, Check::NotEmpty},
    {"       State: ", &Door::SHIPSTATE, &Door::BILLSTATE, Check::State},
    {"         Zip: ", &Door::SHIPZIP, &Door::BILLZIP, Check::NotEmpty},
    {"       Phone: ", &Door::SHIPPHONE, &Door::BILLPHONE, Check::Phone},
}};

const std::array<Field, 10> CardForm = {{
    {"         Name on Card: ", &Door::BILLNAME, nullptr, Check::NotEmpty},
    {"Card Holder's Address: ", &Door::BILLADDR, nullptr, Check::NotEmpty},
    {"                 City: ", &Door::BILLCITY, nullptr, Check::NotEmpty},
    {"                State: ", &Door::BILLSTATE, nullptr, Check::State},
    {"                  Zip: ", &Door::BILLZIP, nullptr, Check::NotEmpty},
    {"                Phone: ", &Door::BILLPHONE, nullptr, Check::Phone},
    {"      Credit Card No.: ", &Door::CARDNO, nullptr, Check::NotEmpty},
    {"      Expiration Date: ", &Door::CARDEXP, nullptr, Check::NotEmpty},
    {"Bank that issued card: ", &Door::BANK, nullptr, Check::NotEmpty},
    {" City & State of Bank: ", &Door::BANKCITY, nullptr, Check::NotEmpty},
}};

const std::string Blanks48(48, ' ');
// An item of the order takes 6 characters, a blank and 40 of description, 47 in all, and then " $
// ". The nine hyphens after 48 blanks therefore span the dollar sign, its blank and the seven
// price columns.
const std::string HyphenLine = Blanks48 + "---------";

// Where the check-out goes; nullopt starts it again at the method menu.
using Outcome = std::optional<Go>;

// CARTNEXT is the next free slot, not a count: 1 means an empty cart, 3 means two items.
bool cart_empty() { return D.CARTNEXT < 2; }

int item_count() { return D.CARTNEXT - 1; }

const Item& cart_item(int slot) {
    assert(slot >= 1 && slot <= CartSlots);
    return D.CART[static_cast<std::size_t>(slot - 1)];
}

// A price right-aligned in 7 characters; a longer one is shown whole, its
// column growing to the right as the subtotal's does.
std::string price_column(const std::string& price) {
    return price.size() >= 7 ? price : std::string(7 - price.size(), ' ') + price;
}

// One listed item after its first piece: description, " $ ", price.
void item_line(const std::string& first, const Item& item) {
    piece(first, 7);
    // Forty dots are added before the cut, so a short description is filled up with dots and a
    // long one loses its end; the price column stays in place either way.
    highlighted_piece(" " + (item[1] + std::string(40, '.')).substr(0, 40));
    piece(" $ ", 6);
    highlighted_line(price_column(item[2]));
}

void no_purchases() {
    clear_screen();
    highlighted_line("Sorry, You have no purchases");
    blank_line();
    ENTER();
}

// IN_PUT after a prompt already sent; the answer upper case, untrimmed.
std::string answer_here() { return ask("", false, false); }

std::string trimmed(std::string text) {
    TRUN(text);
    return text;
}

bool passes(Check check, const std::string& typed) {
    switch (check) {
    case Check::NotEmpty: return true;
    case Check::State: return typed.size() == 2;
    // The pattern in the prompt is 14 characters long; the lower bound of 12 also lets
    // xxx-xxx-xxxx through. Only the length is tested, not the digits.
    case Check::Phone: return typed.size() >= 12 && typed.size() <= 14;
    }
    return false;
}

// Asks one form field until an answer passes its check (on the answer as typed).
void ask_field(const Field& f) {
    for (;;) {
        highlighted_piece(f.prompt);
        if (f.check == Check::Phone) piece("(xxx) xxx-xxxx ", 6);
        std::string typed = answer_here();
        if (!typed.empty() && passes(f.check, typed)) {
            std::string value = trimmed(typed);
            D.*f.field = value;
            if (f.copy) D.*f.copy = value;
            return;
        }
        blank_line();
    }
}

// "Is all the above Info Correct (Y/N)? ": false for an empty answer or N.
bool info_correct() {
    blank_line();
    highlighted_piece("Is all the above Info Correct (Y/N)? ");
    std::string typed = answer_here();
    return !typed.empty() && trimmed(typed) != "N";
}

bool all_charges_zero() {
    for (const Decimal& c : D.CHARGE)
        if (!c.is_zero()) return false;
    return true;
}

enum class Choice { Again, Chosen, Leave };

// Offers the methods that have a charge and copies the chosen one into SHIPCHARGE, SHIPMETHOD and
// PAYCODE. Those three change only when the result is Chosen; an empty or unknown answer, or a
// look at the help, gives Again and the check-out starts over.
Choice method_menu() {
    blank_line();
    line("Shipping Method - ", 7);
    blank_line();
    for (int m = 1; m <= Methods; ++m) {
        auto i = static_cast<std::size_t>(m - 1);
        // A zero charge keeps a method off the menu. The others keep their numbers, so 3 still
        // means MethodTable[2] when 1 and 2 are hidden.
        if (D.CHARGE[i].is_zero()) continue;
        piece(std::to_string(m) + ".", 2);
        piece(MethodTable[i].label, 6);
        highlighted_line("$ " + D.CHARGE_TEXT[i]);
    }
    piece("H.", 2);
    line(" Help: Shipping Info", 6);
    blank_line();
    highlighted_piece("                  Selection: ");
    std::string typed = answer_here();
    if (typed.empty()) return Choice::Again;
    std::string a = trimmed(typed);
    if (a == "OFF") return Choice::Leave;
    if (a.empty()) return Choice::Again;
    if (a[0] == 'H') {
        clear_screen();
        std::string name = "CASHIER";
        READ_TXT(name);
        ENTER();
        return Choice::Again;
    }
    // The '7' is Methods written as a character and has to change along with it.
    if (a[0] < '1' || a[0] > '7') return Choice::Again;
    auto i = static_cast<std::size_t>(a[0] - '1');
    // The number of a hidden method can still be typed, so the charge is tested here again.
    if (D.CHARGE[i].is_zero()) return Choice::Again;
    // The charge is kept as text; order_total() later adds its numeric value to the subtotal.
    D.SHIPCHARGE = D.CHARGE_TEXT[i];
    D.SHIPMETHOD = MethodTable[i].name;
    D.PAYCODE = MethodTable[i].paycode;
    return Choice::Chosen;
}

void ship_to_form() {
    blank_line();
    line("Ship to ", 7);
    for (const Field& f : ShipToForm) ask_field(f);
}

// Asks until V, M or I; false for mailed payment, true for a card.
bool payment_method() {
    blank_line();
    for (;;) {
        highlighted_piece("Payment Method (Visa,Mastercard,mail-In): ");
        std::string typed = answer_here();
        if (!typed.empty()) {
            std::string a = trimmed(typed);
            // Only the first letter counts. M is taken by Mastercard, which is why mail-In answers
            // to I.
            char c = a.empty() ? '\0' : a[0];
            if (c == 'V' || c == 'M') {
                // This replaces the empty paycode of the shipping method; COD orders have already
                // branched off in check_out_once().
                D.PAYCODE = c == 'V' ? "VA" : "MC";
                return true;
            }
            if (c == 'I') {
                D.PAYCODE = "MAIL-IN";
                return false;
            }
        }
        blank_line();
    }
}

void card_form() {
    do {
        clear_screen();
        highlighted_line("The Cashier Needs to know the following about your Credit Card:");
        blank_line();
        for (const Field& f : CardForm) ask_field(f);
    } while (!info_correct());
}

// An empty answer or one that starts with N gives nullopt, which leads back to the method menu
// with nothing saved. OFF leaves, and other answers save the order.
Outcome card_confirmation() {
    clear_screen();
    highlighted_line("You have selected to charge your purchase on your Credit Card. The following");
    highlighted_line("is your order, shipping & insurance.");
    blank_line();
    order_summary();
    blank_line();
    highlighted_piece("Is this correct (Y/N)? ");
    std::string typed = answer_here();
    if (typed.empty()) return std::nullopt;
    std::string a = trimmed(typed);
    if (a == "OFF") return Go::Leave;
    if (!a.empty() && a[0] == 'N') return std::nullopt;
    return place_order();
}

Go mail_in_confirmation() {
    // PAYCODE must already be set at this point, since it decides whether the card fields are
    // cleared. The call stands before place_order() so that the order is saved without an earlier
    // order's card.
    drop_card_unless_paid_by_card();
    clear_screen();
    highlighted_line("You have selected to mail in payment. We will hold your order till we have");
    highlighted_line("received your payment. The following is your order, shipping & insurance.");
    blank_line();
    // Has to come before the payment line below, because order_summary() is what works out
    // D.TOTAL.
    order_summary();
    blank_line();
    highlighted_line("Please send a check or money order for $ " + D.TOTAL + " TO:");
    blank_line();
    line(D.OWNER + ", " + D.STREET + ", " + D.CITYLINE, 7);
    blank_line();
    ENTER();
    return place_order();
}

Go cod_confirmation() {
    drop_card_unless_paid_by_card();
    clear_screen();
    highlighted_line("You have selected to have us ship your order COD. The following is your");
    highlighted_line("order, shipping & insurance.");
    blank_line();
    order_summary();
    blank_line();
    highlighted_line("Please have $ " + D.TOTAL + " in cash ready when your order is delivered.");
    blank_line();
    ENTER();
    return place_order();
}

// One pass through the check-out from the method menu.
Outcome check_out_once() {
    clear_screen();
    if (cart_empty()) {
        no_purchases();
        return Go::Cashier;
    }
    highlighted_line("The Cashier Needs to know the following information:");
    // With every charge zero the menu would have no method to offer, so it is skipped. Clearing
    // the three fields keeps an earlier order's choice out of this one, and the empty PAYCODE
    // leads on to the payment question.
    if (all_charges_zero()) {
        D.SHIPMETHOD.clear();
        D.SHIPCHARGE.clear();
        D.PAYCODE.clear();
    } else {
        Choice choice = method_menu();
        if (choice == Choice::Leave) return Go::Leave;
        if (choice == Choice::Again) return std::nullopt;
    }
    ship_to_form();
    // COD was chosen together with the shipping method, so neither the info question nor the
    // payment question is asked.
    if (D.PAYCODE == "COD") return cod_confirmation();
    if (!info_correct()) return std::nullopt;
    if (!payment_method()) return mail_in_confirmation();
    card_form();
    return card_confirmation();
}

Go check_out() {
    // Starting again is a loop and not a call, so a caller who keeps going back to the menu uses
    // no more stack.
    for (;;) {
        if (Outcome next = check_out_once()) return *next;
    }
}

void order_heading() {
    clear_screen();
    blank_line();
    highlighted_line("Your order:");
    blank_line();
}

Go list_purchases() {
    if (cart_empty()) {
        no_purchases();
        return Go::Cashier;
    }
    order_heading();
    for (int i = 1; i <= item_count(); ++i) {
        const Item& item = cart_item(i);
        item_line((item[0] + std::string(6, ' ')).substr(0, 6), item);
    }
    line(HyphenLine, 7);
    // 32 blanks and the 18 characters of the label make 50, the column after which the item prices
    // begin.
    piece(std::string(32, ' ') + "Subtotal:       $ ", 6);
    D.SUBTOTAL_TEXT = amount_text(cart_sum(CartField::Price));
    highlighted_line(D.SUBTOTAL_TEXT);
    line(Blanks48 + "Plus Shipping & Insurance", 7);
    blank_line();
    ENTER();
    return Go::Cashier;
}

// Answers that are no position of the list delete nothing and go back to the
// cashier like an empty answer, so the cart stays whole.
Go delete_item() {
    if (cart_empty()) {
        no_purchases();
        return Go::Cashier;
    }
    order_heading();
    const int n = item_count();
    // The cut to 4 characters keeps the descriptions aligned when numbers grow to two digits: " 9.
    // " and " 10." are equally wide.
    for (int i = 1; i <= n; ++i) item_line((" " + std::to_string(i) + ".    ").substr(0, 4), cart_item(i));
    blank_line();
    highlighted_piece("Which item would you like to delete? ");
    std::string a = answer_here();
    if (a.empty()) return Go::Cashier;
    if (a == "OFF") return Go::Leave;
    double k = numeric_value(a);
    // Comparing with the rounded-down value refuses fractions, so 2.5 deletes neither item 2 nor
    // item 3. The range test also keeps the index below inside the slots in use.
    if (k != round_down(k) || k < 1 || k > n) return Go::Cashier;
    // The last item needs no shifting: lowering CARTNEXT takes its slot out of use. Going to the
    // cashier prices the cart again if items are left.
    if (k == n) {
        --D.CARTNEXT;
        return Go::Cashier;
    }
    // Position k is also the 0-based index of the item behind it. Deleting 2 of 4 runs i = 2 and
    // 3, which moves slots 3 and 4 down by one.
    for (auto i = static_cast<std::size_t>(k); i < static_cast<std::size_t>(n); ++i) D.CART[i - 1] = D.CART[i];
    --D.CARTNEXT;
    sum_cart();
    blank_line();
    highlighted_line("Requested Item has been deleted.");
    blank_line();
    ENTER();
    return Go::Cashier;
}

}  // namespace

Go cashier_entry() {
    // An empty cart goes unpriced and D.CHARGE keeps its old values. That does not reach an order,
    // because check-out, listing and deletion each test for an empty cart themselves.
    if (!cart_empty()) price_cart();
    return Go::Options;
}

Go options_screen() {
    static const char* const Lines[] = {"    C - Check out", "    D - Delete an Item", "    E - Exit The Souk",
                                        "    L - List purchases", "    R - Resume Shopping"};
    for (;;) {
        clear_screen();
        blank_line();
        highlighted_line("    Check-Out Counter Options");
        blank_line();
        for (const char* text : Lines) highlighted_line(text);
        blank_line();
        highlighted_piece("    Select Option (C, D, E, L, R)? ");
        std::string a = answer_here();
        if (a.empty()) continue;
        // OFF would otherwise be judged by its O and end up in the default case.
        if (a == "OFF") a = "E";
        switch (a[0]) {
        case 'C': return check_out();
        case 'D': return delete_item();
        case 'E': return Go::Leave;
        case 'L': return list_purchases();
        case 'R': return Go::Map;
        // An unknown letter goes through cashier_entry(), which prices the cart again before the
        // options return; an empty answer above only redraws them.
        default: return Go::Cashier;
        }
    }
}

// The argument selects the overload that judges a paycode, so this does not call itself.
bool paid_by_card() { return paid_by_card(D.PAYCODE); }

void drop_card_unless_paid_by_card() {
    if (paid_by_card()) return;
    // These are the card and bank answers of CardForm; a card field added there belongs in this
    // list too. The bill-to fields stay, as the ship-to form has just filled them.
    for (std::string Door::*field : {&Door::CARDNO, &Door::CARDEXP, &Door::BANK, &Door::BANKCITY}) (D.*field).clear();
}

std::string masked_card(const std::string& number) {
    std::string shown(number.size(), '*');
    int digits = 0;
    // Walks from the end and uncovers digits until four are shown, leaving separators masked: "12
    // 345-6" becomes "***345*6". The test comes before the decrement, so index 0 is visited and
    // the unsigned index never wraps inside the loop.
    for (std::size_t i = number.size(); i-- > 0 && digits < 4;) {
        if (number[i] < '0' || number[i] > '9') continue;
        shown[i] = number[i];
        ++digits;
    }
    return shown;
}

// Besides showing the order, this sets SUBTOTAL, SUBTOTAL_TEXT and TOTAL in D. SUBTOTAL has to be
// stored before order_total() is called, since that adds the shipping charge to it.
void order_summary() {
    for (int i = 1; i <= item_count(); ++i) {
        const Item& item = cart_item(i);
        item_line((item[0] + std::string(10, ' ')).substr(0, 6), item);
    }
    D.SUBTOTAL = cart_sum(CartField::Price);
    line(HyphenLine, 7);
    piece("                                Subtotal:       $ ", 6);
    D.SUBTOTAL_TEXT = amount_text(D.SUBTOTAL);
    highlighted_line(D.SUBTOTAL_TEXT);
    piece("                          Shipping & Ins:         ", 6);
    highlighted_line(D.SHIPCHARGE);
    line(HyphenLine, 7);
    D.TOTAL = amount_text(order_total());
    piece("                                   Total:       $ ", 6);
    highlighted_line(D.TOTAL);
}

Go leaving_procedure() {
    const bool warned = !cart_empty();
    if (warned) {
        blank_line();
        highlighted_line("You did not go to the Cashier. If you exit with out going to the");
        highlighted_line("Cashier, your order will be deleted and not processed.");
        blank_line();
        highlighted_piece("Are you sure you still want to exit (Yes/No)? ");
        std::string a = answer_here();
        // An empty answer counts as no, so a bare return keeps the cart. Whatever else does not
        // start with N leaves, OFF included.
        if (a.empty() || a[0] == 'N') return Go::Cashier;
    }
    clear_screen();
    std::string name = "GOODBYE";
    READ_TXT(name);
    ENTER();
    blank_line();
    if (!warned) blank_line();
    SB.CENTER = 1;
    line("The Souk Door Ver 3.05", 1);
    blank_line();
    EXITG();
}

}  // namespace souk
