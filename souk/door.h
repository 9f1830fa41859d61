// The Souk's own state and the screens its parts hand over to each other.
//
// Every screen function returns where the caller goes next; the dispatcher in
// main.cpp runs them one after another, so going back and forth between the
// cashier, the map and the leaving question never deepens the stack.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "card_seal.h"
#include "kestrel/kestrel.h"
#include "order.h"

namespace souk {

enum class Go {
    Map,       // the map loop of the current floor
    Store,     // store browsing of STOREBASE
    Cashier,   // the cashier entry: price the cart, then the options
    Options,   // the options screen without pricing (after a saved order)
    Leave,     // the leaving procedure
    Upload,    // off-line order upload
    Download,  // catalogue download
};

inline constexpr int MaxStoreItems = 999;
inline constexpr int Methods = 7;

// The check-out's answers (Checkout) are fields of the door's own.
struct Door : Checkout {
    // Configuration lines 5 to 8
    std::string FLOORS;
    std::string OWNER;
    std::string STREET;
    std::string CITYLINE;

    // Navigation
    int16_t FLOOR = 1;
    std::string FLOORFILE = "F1";
    int16_t SECTION = 1;
    int16_t STORE = 0;
    std::string STOREBASE;
    std::string STORESTATUS;
    std::array<std::array<std::string, 2>, 12> STORENAME{};  // [store r-1][line k-1]
    std::array<std::string, 20> FLOORTEXT{};

    // The cart: slots 1..CARTNEXT-1 are in use (index 0 is slot 1).
    std::array<Item, CartSlots> CART{};
    int16_t CARTNEXT = 1;

    // Pricing
    kestrel::Decimal SUBTOTAL;
    std::int64_t WEIGHT = 0;
    std::array<kestrel::Decimal, Methods> CHARGE{};  // [m-1]
    std::array<std::string, Methods> CHARGE_TEXT{};  // [m-1]

    // Saving orders
    std::string ORDERNO;                           // the number of the order being saved, or of the last one
    long LOGWHOLE = -1;                            // the order log's length after this door's last save
    std::string SAVING;                            // the order number while its save writes its files
    std::optional<souk::card_seal::Key> ORDERKEY;  // from ORDERS.PUB: card numbers are sealed with it
};

// The door's state for the whole session.
extern Door D;

// The channel the door opens its data files on, one at a time.
inline constexpr int16_t DoorChannel = 5;

// ---- main.cpp: start-up and floors ----
int door_main(int argc, char** argv);
void door_session();  // the whole session, run by kestrel::run_door
void load_floor();    // reads FLOORFILE
Go map_loop();
Go escalator();

// ---- stores.cpp: catalogue, cart, charges ----
Go store_browse();
void cart_add(const Item& item);
// The sum of the numeric values of one field over the cart's items.
kestrel::Decimal cart_sum(CartField field);
// SUBTOTAL and WEIGHT from the cart.
void sum_cart();
// SUBTOTAL plus the numeric value of SHIPCHARGE: the amount due.
kestrel::Decimal order_total();
void price_cart();

// ---- checkout.cpp: cashier, purchases, leaving ----
Go cashier_entry();
Go options_screen();
void order_summary();
// Whether the check-out's payment is by card.
bool paid_by_card();
// A mail-in or COD order keeps no card data, not even an earlier order's.
void drop_card_unless_paid_by_card();
// A card number as a screen may show it back: its last four digits, every
// other character a '*'.
std::string masked_card(const std::string& number);
Go leaving_procedure();

// ---- order_record.cpp ----
// Saves the cart's order and gives the caller its number.
Go place_order();

// ---- order_key.cpp: sealing card numbers ----
// Reads ORDERS.PUB of the door's directory into ORDERKEY; a file there that
// cannot be read or holds no key refuses the start-up, naming it.
void load_order_key();
// Line 16 of the order record: the card number, sealed when there is a key.
std::string card_number_line(const std::string& number);

// ---- upload.cpp, download_help.cpp, failure_handler.cpp ----
Go offline_upload();
Go catalogue_download();
void command_help();
kestrel::Resume door_failure(int16_t code, int16_t location);

// A "Transfer Aborted!" unwinds to the map loop.
struct BackToMap {};

// Shared screen helpers (main.cpp).
void clear_screen();
void line(const std::string& text, int16_t fore = 3);   // OUT_PUT in a colour
void piece(const std::string& text, int16_t fore = 3);  // OUT_NCR in a colour
void highlighted_line(const std::string& text);         // COLOR_CHK then OUT_PUT
void highlighted_piece(const std::string& text);        // COLOR_CHK, no line end
void blank_line();
// Asks with IN_PUT; returns ANSWER upper-cased (and trimmed when trim).
std::string ask(const std::string& prompt, bool highlight, bool trim = true);

}  // namespace souk
