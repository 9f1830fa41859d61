// The off-line order file as the upload dialogue reads it. The transfer
// program is played by this RUN_BATCH, which "receives" the fuzzer's bytes;
// the caller then answers the screens and the order is saved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"

namespace {
std::string received;
}

// Stands in for the toolkit's RUN_BATCH in this program.
int kestrel::RUN_BATCH(const std::string&) {
    fuzzsupport::write_file("OFFLINE1.LOG", received);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::clean();
    received.assign(reinterpret_cast<const char*>(data), size);
    fuzzsupport::Run run(true);
    run.begin_terminal();
    kestrel::set_door_failure_handler(souk::door_failure);
    souk::D = souk::Door{};
    run.type("8\r\r\r\r\r\r");
    run.block([] { souk::offline_upload(); });
    return 0;
}
