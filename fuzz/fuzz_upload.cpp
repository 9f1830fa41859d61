// The off-line order file as the upload dialogue reads it. The transfer
// program is played by this RUN_BATCH, which "receives" the fuzzer's bytes;
// the caller then answers the screens and the order is saved.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "door.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"

namespace {

std::string received;

// The order log holds whole records: 24 + 3n lines, n (line 21) up to the
// cart's 10, every line ended by CR LF.
void check_order_log() {
    std::ifstream in(fuzzsupport::scratch() + "/ORDER1.LOG", std::ios::binary);
    if (!in) return;
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < log.size()) {
        auto end = log.find("\r\n", at);
        if (end == std::string::npos) __builtin_trap();
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    if (lines.size() < 24) __builtin_trap();
    int n = std::stoi(lines[20]);
    if (n < 0 || n > souk::CartSlots || lines.size() != static_cast<std::size_t>(24 + 3 * n)) __builtin_trap();
}

}  // namespace

// Stands in for the toolkit's RUN_BATCH in this program.
kestrel::BatchRun kestrel::RUN_BATCH(const std::string&, const std::vector<std::string>&, const BatchFiles&) {
    fuzzsupport::write_file("OFFLINE1.LOG", received);
    BatchRun run;
    run.received = true;
    return run;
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
    check_order_log();
    return 0;
}
