// Building an order from the cart and the check-out's answers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "order.h"
#include "platform/clock.h"

using namespace souk;

namespace {

using Field = std::string Checkout::*;

struct Named {
    const char* name;
    Field field;
};

// Every field but the card's, and the card's.
const Named OrderFields[] = {
    {"SHIPMETHOD", &Checkout::SHIPMETHOD}, {"SHIPCHARGE", &Checkout::SHIPCHARGE},
    {"PAYCODE", &Checkout::PAYCODE},       {"SHIPNAME", &Checkout::SHIPNAME},
    {"SHIPADDR", &Checkout::SHIPADDR},     {"SHIPCITY", &Checkout::SHIPCITY},
    {"SHIPSTATE", &Checkout::SHIPSTATE},   {"SHIPZIP", &Checkout::SHIPZIP},
    {"SHIPPHONE", &Checkout::SHIPPHONE},   {"BILLNAME", &Checkout::BILLNAME},
    {"BILLADDR", &Checkout::BILLADDR},     {"BILLCITY", &Checkout::BILLCITY},
    {"BILLSTATE", &Checkout::BILLSTATE},   {"BILLZIP", &Checkout::BILLZIP},
    {"BILLPHONE", &Checkout::BILLPHONE},   {"SUBTOTAL_TEXT", &Checkout::SUBTOTAL_TEXT},
    {"TOTAL", &Checkout::TOTAL},
};
const Named CardFields[] = {{"CARDNO", &Checkout::CARDNO},
                            {"CARDEXP", &Checkout::CARDEXP},
                            {"BANK", &Checkout::BANK},
                            {"BANKCITY", &Checkout::BANKCITY}};

// A check-out whose every field holds a text of its own, card fields
// included, whatever the payment.
Checkout answers(const std::string& paycode, const std::string& method, const std::string& charge) {
    Checkout c;
    for (const Named& f : OrderFields) c.*f.field = std::string("the ") + f.name;
    for (const Named& f : CardFields) c.*f.field = std::string("the ") + f.name;
    c.CARDNO = "4111 1111 1111 1111";
    c.PAYCODE = paycode;
    c.SHIPMETHOD = method;
    c.SHIPCHARGE = charge;
    c.SUBTOTAL_TEXT = "  59.95";
    c.TOTAL = "  64.45";
    return c;
}

const Item Lamp = {"A100", "Brass lamp", "24.95", "2"};
const Item Teapot = {"B200", "Teapot", "10", "1"};
const Item Rug = {"C300", "Rug", "25", "3"};

// Payment and shipping: each order keeps the check-out's fields as they were
// shown, and the card's only when it is paid by card.
TEST(BuildOrder, KeepsTheAnswersAndACardOnlyForACardPayment) {
    struct Case {
        const char* name;
        const char* paycode;
        const char* method;
        const char* charge;
        bool card;
    } cases[] = {
        {"Visa by UPS Brown", "VA", "U.P.S. Brown", "   4.50", true},
        {"Mastercard by Fed Express", "MC", "Federal Express", "  12.75", true},
        {"mail-in by US Mail", "MAIL-IN", "U. S. Mail", "   3.10", false},
        {"COD by UPS Blue", "COD", "U.P.S. Blue COD", "  15.20", false},
        {"Visa, a weightless cart with no shipping", "VA", "", "", true},
        {"mail-in, a weightless cart with no shipping", "MAIL-IN", "", "", false},
    };
    const std::vector<Item> cart = {Lamp, Teapot, Rug};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Checkout given = answers(c.paycode, c.method, c.charge);
        const Order order = build_order(cart, given, "JOHN SMITH", "0116891405");
        for (const Named& f : OrderFields) EXPECT_EQ(order.*f.field, given.*f.field) << f.name;
        for (const Named& f : CardFields) EXPECT_EQ(order.*f.field, c.card ? given.*f.field : "") << f.name;
        EXPECT_EQ(order.FULLNAME, "JOHN SMITH");
        EXPECT_EQ(order.ORDERNO, "0116891405");
        EXPECT_EQ(order.ITEMS, cart);
    }
}

TEST(BuildOrder, TakesTheCartsItemsInUseInTheirOrder) {
    std::vector<Item> slots;
    for (int i = 1; i <= CartSlots; ++i) {
        const std::string n = std::to_string(i);
        slots.push_back({"N" + n, "ITEM " + n, n + ".25", n});
    }
    const Checkout given = answers("MAIL-IN", "U. S. Mail", "   3.10");
    const struct {
        const char* name;
        std::size_t in_use;
    } cases[] = {{"a full cart", CartSlots}, {"three slots, the rest left from deleted items", 3}, {"empty", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Order order = build_order(std::span<const Item>(slots.data(), c.in_use), given, "A", "0101890000");
        EXPECT_EQ(order.ITEMS, std::vector<Item>(slots.begin(), slots.begin() + static_cast<long>(c.in_use)));
    }
}

// The door keeps one check-out for the whole call: an order after a card
// order finds the card's answers still there and must not take them.
TEST(BuildOrder, AnOrderAfterACardOrderInTheSameCallCarriesNoCardData) {
    Checkout call = answers("VA", "U.P.S. Brown", "   4.50");
    const Order card_order = build_order(std::vector<Item>{Lamp}, call, "JOHN SMITH", "0116891405");
    for (const char* paycode : {"MAIL-IN", "COD"}) {
        SCOPED_TRACE(paycode);
        call.PAYCODE = paycode;
        const Order next = build_order(std::vector<Item>{Teapot}, call, "JOHN SMITH", "0116891434");
        for (const Named& f : CardFields) EXPECT_EQ(next.*f.field, "") << f.name;
        EXPECT_EQ(next.PAYCODE, paycode);
    }
    EXPECT_EQ(card_order.CARDNO, "4111 1111 1111 1111") << "the card order is a value of its own";
    EXPECT_EQ(card_order.ITEMS, std::vector<Item>{Lamp});
}

// A time of day that moves on by step at each reading.
class TickingClock final : public kestrel::platform::Clock {
public:
    TickingClock(double wall, double step) : wall_(wall), step_(step) {}
    double now() override { return 0; }
    double wall() override {
        const double reading = wall_;
        wall_ += step_;
        return reading;
    }
    kestrel::platform::LocalTime local(double reading) override { return manual_.local(reading); }

private:
    kestrel::platform::ManualClock manual_;
    double wall_, step_;
};

// The date and the time are two readings: midnight between them would give
// a number a day early, unless the date is read again.
TEST(OrderNumber, IsOfOneMomentWhenMidnightPassesWhileItIsRead) {
    const struct {
        const char* name;
        int hour, minute;
        double second;
        const char* number;
    } cases[] = {
        {"midnight between the date and the time", 23, 59, 59.5, "0117890000"},
        {"in the afternoon", 14, 5, 33.0, "0116891405"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestrel::platform::ManualClock start;
        start.set(1989, 1, 16, c.hour, c.minute, c.second);
        TickingClock clock(start.wall(), 0.5);
        kestrel::platform::set_clock(&clock);
        const std::string number = order_number();
        kestrel::platform::set_clock(nullptr);
        EXPECT_EQ(number, c.number);
    }
}

}  // namespace
