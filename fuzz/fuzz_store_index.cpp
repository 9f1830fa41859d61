// A store's index file S1.INX through store browsing: the list, an item
// screen, an order into the cart, and back to the map.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::clean();
    fuzzsupport::write_file("S1.INX", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzzsupport::write_file("S1", "The store\r\n");
    fuzzsupport::write_file("S1I1", "Item one\r\n");
    fuzzsupport::write_file("S1I2", "Item two\r\n");
    fuzzsupport::Run run(true);
    run.begin_terminal();
    kestrel::set_door_failure_handler(souk::door_failure);
    souk::D = souk::Door{};
    souk::D.STORE = 1;
    souk::D.STOREBASE = "S1";
    run.type("1\rO\r\r2\rO\r\r999\r0\r");
    run.block([] { souk::store_browse(); });
    return 0;
}
