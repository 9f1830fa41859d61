// Store catalogue, cart and shipping charges.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "charges.h"
#include "door.h"

namespace souk {

using namespace kestrel;

namespace {

// Lists a store's items from its index file, lets the caller view and order them, and prices the
// cart for shipping. store_browse loads the index once and loops over the list; a chosen number
// goes to item_screen, which hands an ordered item to cart_add. For the filled cart, price_cart
// takes the sums, reads the rate file of each carrier and leaves the charges in D.CHARGE and
// D.CHARGE_TEXT. Index and rate files are read on the same DoorChannel, so each reader closes it
// before opening and again when finished.
constexpr int16_t LocIndexOpen = 2100;
constexpr int16_t LocIndexRead = 2110;
constexpr int16_t LocPricing = 2380;

const std::string Dots(40, '.');

// The store being browsed, re-read from its index on every entry.
std::string ITEMCOUNT;
// Item number k is ITEM[k - 1]. Only completely read records are kept, so there may be fewer than
// ITEMCOUNT says.
std::vector<Item> ITEM;

std::string right_aligned(const std::string& text, std::size_t width) {
    if (text.size() >= width) return text;  // a longer price is shown whole
    return std::string(width - text.size(), ' ') + text;
}

std::string price_text(const Item& item) { return right_aligned(item[2], 7); }

// The old list is cleared first, so an index that cannot be opened leaves an empty store, not the
// items of the previous one.
void load_index() {
    ITEMCOUNT.clear();
    ITEM.clear();
    channels::close(DoorChannel);
    const std::string name = D.STOREBASE + ".INX";
    if (door_step(LocIndexOpen, [&] { channels::open_input(DoorChannel, name, true); })) {
        if (door_step(LocIndexRead, [] { ITEMCOUNT = channels::read_item(DoorChannel); })) {
            double count = round_down(numeric_value(ITEMCOUNT));
            // The range is checked before the cast, since a huge count would not fit an int. A
            // count of 12.7 has already become 12; anything below 1 reads no records.
            int n = count < 1 ? 0 : count > MaxStoreItems ? MaxStoreItems : static_cast<int>(count);
            // The store holds 999 items; further records stay unread and the
            // prompt offers what can be chosen.
            if (count > MaxStoreItems) ITEMCOUNT = std::to_string(MaxStoreItems);
            bool reading = true;
            for (int k = 0; k < n && reading; ++k) {
                Item item;
                for (auto& field : item) {
                    reading = door_step(LocIndexRead, [&] { field = channels::read_item(DoorChannel); });
                    if (!reading) break;
                }
                // A record broken off by a failed read is dropped whole, and the outer loop ends
                // with it.
                if (reading) ITEM.push_back(std::move(item));
            }
        }
    }
    channels::close(DoorChannel);
    TRUN(ITEMCOUNT);
}

void show_list() {
    for (std::size_t i = 0; i < ITEM.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        std::string number = (k <= 9 ? "  " : " ") + std::to_string(k);
        // Dots fill the description to 40 columns: a 4-character one gets 36 dots, a longer one is
        // cut.
        highlighted_line(number + ". " + (ITEM[i][1] + Dots).substr(0, 40) + "  $ " + price_text(ITEM[i]));
    }
    blank_line();
    highlighted_line("Select (0 - exit store or 1-" + ITEMCOUNT + ")");
}

// The item number k chosen by an answer, 0 when it names none.
int chosen_item(std::string answer) {
    TRUN(answer);
    double v = numeric_value(answer);
    // The limit is the number of records loaded, not ITEMCOUNT, so the result can safely index
    // ITEM. With 12 items, 12 is accepted while 2.5, 0 and 13 all give 0.
    if (v != round_down(v) || v < 1 || v > static_cast<double>(ITEM.size())) return 0;
    return static_cast<int>(v);
}

// Item screen k; returns Go::Leave, or Go::Store for the list again.
Go item_screen(int k) {
    const Item& item = ITEM[static_cast<std::size_t>(k - 1)];
    for (;;) {
        clear_screen();
        std::string screen = D.STOREBASE + "I" + std::to_string(k);
        READ_TXT(screen);
        piece("   Item No.:       ", 6);
        line(item[0], 7);
        piece("   Price:          ", 6);
        line("$ " + price_text(item), 1);
        line("                   Plus Shipping & Insurance", 7);
        blank_line();
        std::string answer = ask("Would you like to (Re-view Continue Order)? ", true, false);
        // Plain Enter means Continue; this also gives answer[0] a character to test below.
        if (answer.empty()) answer = "C";
        if (answer == "OFF") return Go::Leave;
        if (answer[0] == 'R') continue;
        if (answer[0] == 'O') cart_add(item);
        return Go::Store;
    }
}

}  // namespace

Go store_browse() {
    clear_screen();
    load_index();
    std::string screen = D.STOREBASE;
    READ_TXT(screen);
    for (;;) {
        show_list();
        std::string answer = ask("Which item are you interested in? ", true, false);
        if (answer == "OFF") return Go::Leave;
        if (answer == "0") return Go::Map;
        if (int k = answer.empty() ? 0 : chosen_item(answer); k > 0) {
            if (item_screen(k) == Go::Leave) return Go::Leave;
        }
        clear_screen();
    }
}

void cart_add(const Item& item) {
    assert(D.CARTNEXT >= 1 && D.CARTNEXT <= CartSlots + 1);
    blank_line();
    if (D.CARTNEXT > CartSlots) {
        highlighted_line("Sorry but you are  Limited to 10 items.  If you want to order more");
        highlighted_line("than 10 items, you will need to goto the Cashier, get your current");
        highlighted_line("items rung-out and paid for,  then you may Resume Shopping.");
    } else {
        // CARTNEXT is the 1-based number of the next free slot: 1 for an empty cart, CartSlots + 1
        // for a full one. It moves on only after the item is stored, as cart_sum reads the slots
        // below it.
        D.CART[static_cast<std::size_t>(D.CARTNEXT - 1)] = item;
        ++D.CARTNEXT;
        SB.CENTER = 1;
        highlighted_line("Your order has been saved.");
    }
    blank_line();
    ENTER();
}

// ---- Cart sums and charges ----

Decimal cart_sum(CartField field) {
    assert(D.CARTNEXT >= 1 && D.CARTNEXT <= CartSlots + 1);
    Decimal sum;
    door_step(LocPricing, [&] {
        // Cleared inside the step, so that running the step again would not add the items twice.
        sum = Decimal{};
        for (int slot = 0; slot < D.CARTNEXT - 1; ++slot)
            sum += decimal_value(D.CART[static_cast<std::size_t>(slot)][static_cast<std::size_t>(field)]);
    });
    return sum;
}

void sum_cart() {
    D.SUBTOTAL = cart_sum(CartField::Price);
    const Decimal weight = cart_sum(CartField::Weight);
    // The weights are added up exactly and converted to whole units once for the cart, not item by
    // item.
    door_step(LocPricing, [&] { D.WEIGHT = weight_units(weight); });
}

// Uses the stored D.SUBTOTAL, so sum_cart must have run since the cart last changed.
Decimal order_total() {
    Decimal total;
    door_step(LocPricing, [&] { total = D.SUBTOTAL + decimal_value(D.SHIPCHARGE); });
    return total;
}

std::int64_t weight_units(Decimal weight_sum) { return (weight_sum + Decimal::from_units(9900)).floor(); }

std::int64_t hundreds(Decimal subtotal) {
    const std::int64_t x = (subtotal + Decimal::whole(99)).floor();  // 100 * (SUBTOTAL / 100 + 0.99), rounded down
    // Division truncates toward zero, so a negative remainder needs one less to round down. A
    // subtotal of 250 gives x = 349 and 3 hundreds; 201 gives 300 and also 3; 200 gives 299 and 2.
    return x / 100 - (x % 100 < 0 ? 1 : 0);
}

// Splits the weight into n equal parcels of w units, both rounded up. With largest 70, a weight of
// 150 gives n = 3 and w = 50; 151 gives n = 3 and w = 51. A weight of 0 would make n zero and
// divide by it, so callers must rule it out first.
Parcels parcel_split(std::int64_t weight, int largest) {
    assert(weight > 0 && largest > 0);
    // The least n for which weight / n rounded up is at most largest.
    const std::int64_t n = weight / largest + (weight % largest != 0);
    return {n, weight / n + (weight % n != 0)};
}

// The fees come first in the items and the rates by weight start at index carrier.fees. Items
// missing from a short list count as zero, so the rate table still has carrier.largest entries.
Rates rates_from_items(const Carrier& carrier, const std::vector<Decimal>& items) {
    auto item = [&](std::size_t i) { return i < items.size() ? items[i] : Decimal{}; };
    Rates r;
    if (carrier.tariff == Tariff::FedEx) {
        r.B = item(0);
    } else {
        r.A = item(0);
        r.B = item(1);
        r.C = item(2);
    }
    for (int i = 0; i < carrier.largest; ++i) r.rate.push_back(item(static_cast<std::size_t>(carrier.fees + i)));
    return r;
}

std::array<Decimal, 2> carrier_charges(const Carrier& carrier, const Rates& rates, std::int64_t weight,
                                       std::int64_t h) {
    auto rate = [&](std::int64_t w) {
        return w >= 1 && w <= static_cast<std::int64_t>(rates.rate.size()) ? rates.rate[static_cast<std::size_t>(w - 1)]
                                                                           : Decimal{};
    };
    // A zero rate for weight 1, as after a rate file that could not be read, makes both charges
    // zero. This return also keeps weights of 0 or less away from parcel_split.
    if (weight <= 0 || rate(1).is_zero()) return {};
    const Parcels p = parcel_split(weight, carrier.largest);
    switch (carrier.tariff) {
    case Tariff::USMail: {
        // Postage and fee A are charged per parcel, while B and C are multiplied by the hundreds
        // of the whole order and tell the two methods apart.
        const Decimal P = rate(p.w) * p.n + rates.A * p.n;
        return {P + rates.B * h, P + rates.C * h};
    }
    case Tariff::UPS: {
        const Decimal insured = rate(p.w) * p.n + rates.A * p.n + rates.B * h;
        return {insured, insured + rates.C};
    }
    // The insurance minimum applies once per order, not per parcel. The second charge is unused
    // filler for the two-element result.
    case Tariff::FedEx: return {rate(p.w) * p.n + std::max(rates.B * h, FedExMinimumInsurance), Decimal{}};
    }
    return {};
}

namespace {

std::vector<Decimal> read_rate_file(const Carrier& carrier) {
    std::vector<Decimal> items;
    channels::close(DoorChannel);
    if (door_step(carrier.open_location, [&] { channels::open_input(DoorChannel, carrier.file, true); })) {
        const int count = carrier.fees + carrier.largest;
        for (int i = 0; i < count; ++i) {
            Decimal value;
            if (!door_step(carrier.read_location, [&] { value = decimal_value(channels::read_item(DoorChannel)); }))
                break;
            // Items read before a failure are kept; rates_from_items fills in the rest.
            items.push_back(value);
        }
    }
    channels::close(DoorChannel);
    return items;
}

}  // namespace

void price_cart() {
    // Must come first: it sets the D.SUBTOTAL and D.WEIGHT that the charges are worked out from.
    sum_cart();
    const std::int64_t h = hundreds(D.SUBTOTAL);
    for (const Carrier& carrier : Carriers) {
        const Rates rates = rates_from_items(carrier, read_rate_file(carrier));
        // Starts at zero for each carrier, so a failed pricing step cannot carry over the previous
        // carrier's charges.
        std::array<Decimal, 2> charges{};
        door_step(LocPricing, [&] { charges = carrier_charges(carrier, rates, D.WEIGHT, h); });
        for (int i = 0; i < carrier.methods; ++i) {
            const auto m = static_cast<std::size_t>(carrier.first_method + i);
            D.CHARGE[m] = charges[static_cast<std::size_t>(i)];
            D.CHARGE_TEXT[m] = amount_text(D.CHARGE[m]);
        }
    }
}

}  // namespace souk
