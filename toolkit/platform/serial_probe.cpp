#include "platform/serial_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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

bool is_kernel_console(const std::string& path, const std::string& active, const std::string& consoles) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path device = fs::canonical(path, ec);
    const std::string name = (ec ? fs::path(path) : device).filename().string();
    if (name == "console") return true;
    // "tty0 ttyS0": every console the kernel writes to.
    std::ifstream active_file(active);
    for (std::string word; active_file >> word;)
        if (word == name) return true;
    // One console a line, its name first.
    std::ifstream consoles_file(consoles);
    for (std::string line; std::getline(consoles_file, line);)
        if (line.substr(0, line.find_first_of(" \t")) == name) return true;
    return false;
}

std::string handed_socket_problem(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return "not open";
    // Whatever survived the exec that started the door was opened without
    // close-on-exec; everything the door opens has it.
    if (flags & FD_CLOEXEC) return "one of the door's own";
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return "not a socket";
    return {};
}

bool is_spare_serial_port(const std::string& path) { return is_serial_port(path) && !is_kernel_console(path); }

}  // namespace kestrel::platform
