// The floor file: loaded by load_floor() and drawn by the map loop, which the
// caller then leaves with OFF.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::clean();
    fuzzsupport::write_file("F1", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzzsupport::Run run(true);
    run.begin_terminal();
    kestrel::set_door_failure_handler(souk::door_failure);
    souk::D = souk::Door{};
    souk::D.FLOORS = "1";
    run.type("F3\rL\r0\rOFF\r");
    run.block([] {
        souk::load_floor();
        souk::map_loop();
    });
    return 0;
}
