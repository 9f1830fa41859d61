// Building an order from the cart and the check-out's answers.
#include "order.h"

#include <cassert>

namespace souk {

namespace {

using Field = std::string Checkout::*;

// The check-out's fields every order takes, and those only a card order does.
constexpr Field OrderFields[] = {
    &Checkout::SHIPMETHOD,    &Checkout::SHIPCHARGE, &Checkout::PAYCODE,   &Checkout::SHIPNAME,  &Checkout::SHIPADDR,
    &Checkout::SHIPCITY,      &Checkout::SHIPSTATE,  &Checkout::SHIPZIP,   &Checkout::SHIPPHONE, &Checkout::BILLNAME,
    &Checkout::BILLADDR,      &Checkout::BILLCITY,   &Checkout::BILLSTATE, &Checkout::BILLZIP,   &Checkout::BILLPHONE,
    &Checkout::SUBTOTAL_TEXT, &Checkout::TOTAL,
};
constexpr Field CardFields[] = {&Checkout::CARDNO, &Checkout::CARDEXP, &Checkout::BANK, &Checkout::BANKCITY};

}  // namespace

bool paid_by_card(const std::string& paycode) { return paycode != "COD" && paycode != "MAIL-IN"; }

Order build_order(std::span<const Item> cart, const Checkout& checkout, const std::string& caller,
                  const std::string& number) {
    assert(cart.size() <= CartSlots);
    Order order;
    for (Field f : OrderFields) order.*f = checkout.*f;
    // A mail-in or COD order carries none of a card entered for an earlier one.
    if (paid_by_card(checkout.PAYCODE))
        for (Field f : CardFields) order.*f = checkout.*f;
    order.FULLNAME = caller;
    order.ORDERNO = number;
    order.ITEMS.assign(cart.begin(), cart.end());
    return order;
}

}  // namespace souk
