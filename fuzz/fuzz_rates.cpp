// The four carrier rate files and the cart's prices and weights, priced by
// price_cart(). The input is split at 0x01 bytes: USMAIL, UPSBROWN, UPSBLUE,
// FEDEXP, then cart lines of "price,weight".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::clean();
    auto parts = fuzzsupport::split(std::string_view(reinterpret_cast<const char*>(data), size), '\x01', 5);
    const char* files[] = {"USMAIL", "UPSBROWN", "UPSBLUE", "FEDEXP"};
    for (int i = 0; i < 4; ++i) fuzzsupport::write_file(files[i], parts[static_cast<std::size_t>(i)]);

    fuzzsupport::Run run(true);
    run.begin_terminal();
    kestrel::set_door_failure_handler(souk::door_failure);
    souk::D = souk::Door{};
    auto cart = fuzzsupport::split(parts[4], '\n', souk::CartSlots + 1);
    for (int slot = 0; slot < souk::CartSlots; ++slot) {
        const std::string& text = cart[static_cast<std::size_t>(slot)];
        if (text.empty()) break;
        auto comma = text.find(',');
        souk::D.CART[static_cast<std::size_t>(slot)] = {"1", "Item", text.substr(0, comma),
                                                        comma == std::string::npos ? "" : text.substr(comma + 1)};
        souk::D.CARTNEXT = static_cast<int16_t>(slot + 2);
    }
    run.block([] { souk::price_cart(); });
    return 0;
}
