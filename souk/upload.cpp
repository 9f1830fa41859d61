// Off-line order upload: the caller sends an order file, the door shows it and
// saves it like an order taken at the cashier.
#include <algorithm>
#include <cmath>

#include "transfer.h"

namespace souk {

using namespace kestrel;
using namespace transfer;

namespace {

// Items of a received order beyond this count are not read: no order the door
// writes has more than the cart's 10, and the count is outside input.
constexpr int MaxReceivedItems = 999;

// A received order larger than this is no order: the transfer is stopped.
constexpr long long MaxOrderBytes = 64 * 1024;

// The received order, taken over into the session only once it is complete.
struct ReceivedOrder {
    std::array<std::string, 20> head;  // lines 1 to 20
    int count = 0;                     // items in the file
    std::array<Item, CartSlots> items{};
    std::string SUBTOTAL_TEXT, SHIPCHARGE, TOTAL;
};

// Where lines 2 to 20 of the file go; line 1 is FULLNAME.
std::string Door::*const head_fields[19] = {
    &Door::ORDERNO,   &Door::SHIPNAME,  &Door::SHIPADDR,  &Door::SHIPCITY,   &Door::SHIPSTATE,
    &Door::SHIPZIP,   &Door::SHIPPHONE, &Door::BILLNAME,  &Door::BILLADDR,   &Door::BILLCITY,
    &Door::BILLSTATE, &Door::BILLZIP,   &Door::BILLPHONE, &Door::PAYCODE,    &Door::CARDNO,
    &Door::CARDEXP,   &Door::BANK,      &Door::BANKCITY,  &Door::SHIPMETHOD,
};

void dot() { piece("."); }

std::string next_line() {
    std::string text;
    door_step(LocUpload, [&] { text = channels::read_line(DoorChannel); });
    return text;
}

// Reads the order file on the door's channel, with the progress dots.
ReceivedOrder read_order() {
    ReceivedOrder order;
    for (auto& text : order.head) {
        dot();
        text = next_line();
    }
    dot();
    double count = round_down(numeric_value(next_line()));
    order.count = static_cast<int>(std::clamp(count, 0.0, static_cast<double>(MaxReceivedItems)));
    dot();
    for (int i = 0; i < order.count; ++i) {
        Item item;
        for (std::size_t f = 0; f < 3; ++f) {
            item[f] = next_line();
            dot();
        }
        if (i < CartSlots) order.items[static_cast<std::size_t>(i)] = std::move(item);
    }
    for (std::string* text : {&order.SUBTOTAL_TEXT, &order.SHIPCHARGE, &order.TOTAL}) {
        *text = next_line();
        dot();
    }
    return order;
}

// A received field without its control characters: escape sequences and NULs
// would land in the order log and act on the sysop's terminal.
std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
    return out;
}

// Every received amount must be a plain amount below this: a larger one, a
// sign or an exponent would falsify the shared totals.
constexpr Decimal ReceivedCeiling = Decimal::from_units(1'000'000 * Decimal::Scale);

// Judged as the field will be taken over, without its control characters.
bool acceptable(const std::string& received, bool may_be_blank) {
    const std::string text = printable(received);
    if (may_be_blank && text.find_first_not_of(' ') == std::string::npos) return true;
    auto v = plain_amount(text);
    return v && *v < ReceivedCeiling;
}

// The first received amount that is refused, described for the caller; empty
// when all are acceptable. The shipping charge, subtotal and total may be
// blank (an order with no shipping method has no charge).
std::string refused_amount(const ReceivedOrder& order) {
    const int kept = std::min(order.count, CartSlots);
    for (int i = 0; i < kept; ++i)
        if (!acceptable(order.items[static_cast<std::size_t>(i)][2], false))
            return "the price of item " + std::to_string(i + 1);
    const std::pair<const std::string*, const char*> sums[] = {{&order.SUBTOTAL_TEXT, "the subtotal"},
                                                               {&order.SHIPCHARGE, "the shipping charge"},
                                                               {&order.TOTAL, "the total"}};
    for (const auto& [text, what] : sums)
        if (!acceptable(*text, true)) return what;
    return {};
}

void refuse(const std::string& what) {
    blank_line();
    blank_line();
    highlighted_line("Sorry, your order can not be accepted: " + what);
    highlighted_line("is not a plain amount below 1000000.  Nothing has been saved.");
    blank_line();
    ENTER();
}

// Takes the first 10 items; the weights stay as the slots held them.
void take_over(const ReceivedOrder& order) {
    SB.FULLNAME = printable(order.head[0]);
    for (std::size_t i = 0; i < 19; ++i) D.*head_fields[i] = printable(order.head[i + 1]);
    int kept = std::min(order.count, CartSlots);
    for (int i = 0; i < kept; ++i) {
        auto& slot = D.CART[static_cast<std::size_t>(i)];
        const auto& item = order.items[static_cast<std::size_t>(i)];
        std::transform(item.begin(), item.begin() + 3, slot.begin(), printable);
    }
    D.CARTNEXT = static_cast<int16_t>(kept + 1);
    D.SUBTOTAL_TEXT = printable(order.SUBTOTAL_TEXT);
    D.SHIPCHARGE = printable(order.SHIPCHARGE);
    D.TOTAL = printable(order.TOTAL);
    drop_card_unless_paid_by_card();
}

// label with value written over it from column col, its length kept.
std::string over(std::string label, std::size_t col, const std::string& value) {
    for (std::size_t i = 0; i < value.size() && col - 1 + i < label.size(); ++i) label[col - 1 + i] = value[i];
    return label;
}

struct AddressRow {
    const char* label;
    std::string Door::*ship;
    std::string Door::*bill;
};

const AddressRow address_rows[] = {
    {"   Name:                                  Name: ", &Door::SHIPNAME, &Door::BILLNAME},
    {"Address:                               Address: ", &Door::SHIPADDR, &Door::BILLADDR},
    {"   City:                                  City: ", &Door::SHIPCITY, &Door::BILLCITY},
    {"     St:                                    St: ", &Door::SHIPSTATE, &Door::BILLSTATE},
    {"    Zip:                                   Zip: ", &Door::SHIPZIP, &Door::BILLZIP},
    {"  Phone:                                 Phone: ", &Door::SHIPPHONE, &Door::BILLPHONE},
};

void show_ordering_info() {
    clear_screen();
    highlighted_line("Here is your Ordering info:");
    blank_line();
    highlighted_line("          Ship to:                               Bill To:");
    for (const auto& row : address_rows) highlighted_line(over(row.label, 10, D.*row.ship) + D.*row.bill);
    blank_line();
    highlighted_line(over("Payment Method:                        Shipping Method: ", 17, D.PAYCODE) + D.SHIPMETHOD);
    if (paid_by_card()) {
        blank_line();
        std::string card = D.PAYCODE == "VA" ? "Visa" : "MasterCard";
        highlighted_line(over("    Credit Card:                          Bank: ", 18, card) + D.BANK);
        highlighted_line(over(" Credit Card No:                       City/St: ", 18, masked_card(D.CARDNO)) +
                         D.BANKCITY);
        highlighted_line("Expiration Date: " + D.CARDEXP);
    }
    blank_line();
    ENTER();
}

}  // namespace

Go offline_upload() {
    clear_screen();
    SB.CENTER = 1;
    highlighted_line("Upload Offline Order");
    blank_line();
    highlighted_line("Select the protocol you wish to use to upload your OFFLINE.LOG order.");
    blank_line();
    highlighted_line("Please donot ZIP or ARC the file but upload it as it is.");
    blank_line();
    std::string node = node_text();
    int chosen = choose_protocol("Selection (1-9, 0-exit): ");
    if (chosen == 0) return Go::Map;

    std::string received = "OFFLINE" + node + ".LOG";
    const Protocol& protocol = protocols[static_cast<std::size_t>(chosen - 1)];
    blank_line();
    highlighted_line("Start your upload now.............");
    Leftover received_file(received);
    BatchRun run = run_batch(LocUpload, "RECV" + node + ".BAT",
                             {"ECHO OFF", "IF EXIST " + received + " DEL " + received, protocol.receive + received},
                             {std::string(protocol.name) + " upload", received, MaxOrderBytes, {}});
    if (run.too_large) {
        clear_screen();
        blank_line();
        highlighted_line("Transfer stopped: an order file may not be larger than 64K.");
        blank_line();
        ENTER();
        return Go::Map;
    }

    clear_screen();
    blank_line();
    highlighted_line("Transfer completed.");
    blank_line();
    highlighted_piece("Hold while we read in your order.");
    door_step(LocUpload, [&] { channels::open_input(DoorChannel, received, true, channels::Privacy::Secret); });
    ReceivedOrder order = read_order();
    channels::close(DoorChannel);
    door_step(LocUpload, [&] { channels::remove_file(received, channels::Privacy::Secret); });
    received_file.done();
    if (std::string what = refused_amount(order); !what.empty()) {
        refuse(what);
        return Go::Map;
    }
    take_over(order);

    clear_screen();
    highlighted_line("Here is what your ordered:");
    blank_line();
    order_summary();
    blank_line();
    ENTER();
    show_ordering_info();
    clear_screen();
    return place_order();
}

}  // namespace souk
