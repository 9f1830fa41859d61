// An order as a value: built from the cart and what the check-out gathered by
// a function that reads nothing else, then saved whole by save_order().
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace souk {

inline constexpr int CartSlots = 10;

// One catalogue item or cart slot: item number, description, price, weight,
// each as the store's index file gave it.
using Item = std::array<std::string, 4>;
enum class CartField { Number, Description, Price, Weight };

// What the check-out gathers for an order: the shipping method and its
// charge, the payment, the ship-to and bill-to addresses, the card, and the
// subtotal and total the order summary showed the caller.
struct Checkout {
    std::string SHIPMETHOD, SHIPCHARGE, PAYCODE;
    std::string SHIPNAME, SHIPADDR, SHIPCITY, SHIPSTATE, SHIPZIP, SHIPPHONE;
    std::string BILLNAME, BILLADDR, BILLCITY, BILLSTATE, BILLZIP, BILLPHONE;
    std::string CARDNO, CARDEXP, BANK, BANKCITY;
    std::string SUBTOTAL_TEXT, TOTAL;
};

// One order as its record holds it. Its card fields are empty unless it is
// paid by card: a card number is in no order but its own card order's.
struct Order : Checkout {
    std::string FULLNAME;     // the caller
    std::string ORDERNO;      // MMDDYYHHMM
    std::vector<Item> ITEMS;  // at most CartSlots
};

// A payment code other than COD and MAIL-IN is a card's.
bool paid_by_card(const std::string& paycode);

// The order of the cart's items in use, placed by caller as number.
Order build_order(std::span<const Item> cart, const Checkout& checkout, const std::string& caller,
                  const std::string& number);

// ---- order_record.cpp ----
// MMDDYYHHMM from the system date and time.
std::string order_number();
// Appends the order's record to its node's log and counts it in the sales
// totals, whole or not at all (a failure goes to the door's failure handler).
void save_order(const Order& order);

}  // namespace souk
