// Cashier, order record and sales totals, purchase list, deletion, leaving.
#include "door.h"

namespace souk {
Go cashier_entry() { return Go::Map; }
Go options_screen() { return Go::Map; }
void order_summary() {}
Go save_order() { return Go::Options; }
Go leaving_procedure() { kestrel::EXITG(); }
}  // namespace souk
