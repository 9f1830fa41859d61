#include "platform/serial_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

// Plain system calls, not the standard library's files and paths: these pull
// in its locales, a few hundred kilobytes a door would load for nothing.
namespace kestrel::platform {

namespace {

// The path with every link and "..", as the kernel resolves it; "" when it
// does not resolve.
std::string canonical(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::string last_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A small file of sysfs or /proc, whole; nullopt when it cannot be read.
std::optional<std::string> small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool is_serial_port(const std::string& path, const std::string& tty_class) {
    const std::string device = canonical(path);
    if (device.empty()) return false;
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const std::string entry = tty_class + "/" + last_part(device);
    // A port of the 8250 driver reports its UART type; 0 is "none found".
    if (auto type = small_file(entry + "/type")) {
        const char* text = type->c_str();
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return end != text && value != 0;
    }
    // Other serial drivers (USB adapters, on-board UARTs of other kinds) hang
    // their ttys on a device; ptys and virtual consoles have none.
    return ::stat((entry + "/device").c_str(), &st) == 0;
}

bool is_kernel_console(const std::string& path, const std::string& active, const std::string& consoles) {
    const std::string device = canonical(path);
    const std::string name = last_part(device.empty() ? path : device);
    if (name == "console") return true;
    // "tty0 ttyS0": every console the kernel writes to.
    if (auto words = small_file(active)) {
        std::size_t at = 0;
        while (at < words->size()) {
            while (at < words->size() && blank((*words)[at])) ++at;
            std::size_t end = at;
            while (end < words->size() && !blank((*words)[end])) ++end;
            if (end > at && words->compare(at, end - at, name) == 0) return true;
            at = end;
        }
    }
    // One console a line, its name first.
    if (auto lines = small_file(consoles)) {
        std::size_t at = 0;
        while (at < lines->size()) {
            std::size_t eol = lines->find('\n', at);
            if (eol == std::string::npos) eol = lines->size();
            const std::string line = lines->substr(at, eol - at);
            if (line.substr(0, line.find_first_of(" \t")) == name) return true;
            at = eol + 1;
        }
    }
    return false;
}

std::string handed_socket_problem(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return "not open";
    // Whatever survived the exec that started the door was opened without
    // close-on-exec; everything the door opens has it.
    if (flags & FD_CLOEXEC) return "one of the door's own";
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return "not a socket";
    return {};
}

bool is_spare_serial_port(const std::string& path) { return is_serial_port(path) && !is_kernel_console(path); }

}  // namespace kestrel::platform
