// Store catalogue, cart and shipping charges.
#include "door.h"

namespace souk {
Go store_browse() { return Go::Map; }
void cart_add(const Item&) {}
void price_cart() {}
}  // namespace souk
