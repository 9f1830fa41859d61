#include "platform/serial_probe.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace kestrel::platform {

bool is_serial_port(const std::string& path, const std::string& tty_class) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path device = fs::canonical(path, ec);
    if (ec) return false;
    struct stat st{};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const fs::path entry = fs::path(tty_class) / device.filename();
    // A port of the 8250 driver reports its UART type; 0 is "none found".
    std::ifstream type_file(entry / "type");
    if (type_file) {
        int type = 0;
        return static_cast<bool>(type_file >> type) && type != 0;
    }
    // Other serial drivers (USB adapters, on-board UARTs of other kinds) hang
    // their ttys on a device; ptys and virtual consoles have none.
    return fs::exists(entry / "device", ec);
}

}  // namespace kestrel::platform
