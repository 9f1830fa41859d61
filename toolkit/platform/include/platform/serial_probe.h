// Is a device a serial port with hardware behind it? Asked of the kernel's
// tty class in sysfs, without opening the device: opening a modem port raises
// DTR, and closing it may hang up.
#pragma once

#include <string>

namespace kestrel::platform {

// True for a UART the kernel found (a 16550 on ttyS0, not the placeholder
// every PC kernel makes) and for USB and other serial adapters; false for a
// pty, a console, a missing device or anything else.
bool is_serial_port(const std::string& path, const std::string& tty_class = "/sys/class/tty");

// Is the device the kernel's console (named in the console's "active" file or
// in /proc/consoles)? On a virtual machine ttyS0 often is.
bool is_kernel_console(const std::string& path, const std::string& active = "/sys/class/tty/console/active",
                       const std::string& consoles = "/proc/consoles");

// Why descriptor fd is not a socket this process was started with: "not
// open", "not a socket", "one of the door's own" (opened close-on-exec, so not
// inherited); empty when it is one.
std::string handed_socket_problem(int fd);

// A serial port a door may take without being told to: a real one that is not
// the kernel's console.
bool is_spare_serial_port(const std::string& path);

}  // namespace kestrel::platform
