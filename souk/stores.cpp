// Store catalogue, cart and shipping charges.
#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <vector>

#include "charges.h"
#include "door.h"

namespace souk {

using namespace kestrel;

namespace {

constexpr int16_t LocIndexOpen = 2100;
constexpr int16_t LocIndexRead = 2110;

const std::string Dots(40, '.');

// The store being browsed, re-read from its index on every entry.
std::string ITEMCOUNT;
std::vector<Item> ITEM;

std::string right_aligned(const std::string& text, std::size_t width) {
    if (text.size() >= width) return text;  // a longer price is shown whole
    return std::string(width - text.size(), ' ') + text;
}

std::string price_text(const Item& item) { return right_aligned(item[2], 7); }

void load_index() {
    ITEMCOUNT.clear();
    ITEM.clear();
    channels::close(DoorChannel);
    const std::string name = D.STOREBASE + ".INX";
    if (door_step(LocIndexOpen, [&] { channels::open_input(DoorChannel, name, true); })) {
        if (door_step(LocIndexRead, [] { ITEMCOUNT = channels::read_item(DoorChannel); })) {
            double count = std::floor(numeric_value(ITEMCOUNT));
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
        highlighted_line(number + ". " + (ITEM[i][1] + Dots).substr(0, 40) + "  $ " + price_text(ITEM[i]));
    }
    blank_line();
    highlighted_line("Select (0 - exit store or 1-" + ITEMCOUNT + ")");
}

// The item number k chosen by an answer, 0 when it names none.
int chosen_item(std::string answer) {
    TRUN(answer);
    double v = numeric_value(answer);
    if (v != std::floor(v) || v < 1 || v > static_cast<double>(ITEM.size())) return 0;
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
        D.CART[static_cast<std::size_t>(D.CARTNEXT - 1)] = item;
        ++D.CARTNEXT;
        SB.CENTER = 1;
        highlighted_line("Your order has been saved.");
    }
    blank_line();
    ENTER();
}

// ---- Charges ----

float single(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

int16_t weight_units(float weight_sum) {
    float units = std::floor(weight_sum + 0.99f);
    if (std::isnan(units)) return 0;
    return static_cast<int16_t>(std::clamp(units, -32768.0f, 32767.0f));
}

float hundreds(float subtotal) { return std::floor(subtotal / 100.0f + 0.99f); }

Parcels parcel_split(int weight, int largest) {
    assert(weight > 0 && largest > 0);
    Parcels p{1, weight};
    while (p.w > largest) {
        ++p.n;
        p.w = (p.n + weight - 1) / p.n;
    }
    return p;
}

Rates rates_from_items(const Carrier& carrier, const std::vector<float>& items) {
    auto item = [&](std::size_t i) { return i < items.size() ? items[i] : 0.0f; };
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

std::array<float, 2> carrier_charges(const Carrier& carrier, const Rates& rates, int16_t weight, float h) {
    auto rate = [&](int w) {
        const auto i = static_cast<std::size_t>(w - 1);
        return w >= 1 && i < rates.rate.size() ? rates.rate[i] : 0.0f;
    };
    if (weight <= 0 || rate(1) == 0) return {0, 0};
    const Parcels p = parcel_split(weight, carrier.largest);
    const float n = static_cast<float>(p.n);
    switch (carrier.tariff) {
    case Tariff::USMail: {
        float P = n * rate(p.w) + n * rates.A;
        return {P + h * rates.B, P + h * rates.C};
    }
    case Tariff::UPS: {
        float P = n * rate(p.w) + n * rates.A;
        float insured = P + h * rates.B;
        return {insured, insured + rates.C};
    }
    case Tariff::FedEx: return {n * rate(p.w) + std::max(h * rates.B, FedExMinimumInsurance), 0};
    }
    return {0, 0};
}

namespace {

std::vector<float> read_rate_file(const Carrier& carrier) {
    std::vector<float> items;
    channels::close(DoorChannel);
    if (door_step(carrier.open_location, [&] { channels::open_input(DoorChannel, carrier.file, true); })) {
        const int count = carrier.fees + carrier.largest;
        for (int i = 0; i < count; ++i) {
            std::string text;
            if (!door_step(carrier.read_location, [&] { text = channels::read_item(DoorChannel); })) break;
            items.push_back(single(numeric_value(text)));
        }
    }
    channels::close(DoorChannel);
    return items;
}

}  // namespace

void price_cart() {
    assert(D.CARTNEXT >= 1 && D.CARTNEXT <= CartSlots + 1);
    float subtotal = 0;
    float weight_sum = 0;
    for (int slot = 0; slot < D.CARTNEXT - 1; ++slot) {
        const Item& item = D.CART[static_cast<std::size_t>(slot)];
        subtotal += single(numeric_value(item[2]));
        weight_sum += single(numeric_value(item[3]));
    }
    D.SUBTOTAL = subtotal;
    D.WEIGHT = weight_units(weight_sum);
    const float h = hundreds(subtotal);
    for (const Carrier& carrier : Carriers) {
        const Rates rates = rates_from_items(carrier, read_rate_file(carrier));
        const auto charges = carrier_charges(carrier, rates, D.WEIGHT, h);
        for (int i = 0; i < carrier.methods; ++i) {
            const auto m = static_cast<std::size_t>(carrier.first_method + i);
            D.CHARGE[m] = charges[static_cast<std::size_t>(i)];
            D.CHARGE_TEXT[m] = amount_text(D.CHARGE[m]);
        }
    }
}

}  // namespace souk
