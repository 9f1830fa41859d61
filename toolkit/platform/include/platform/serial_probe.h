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

}  // namespace kestrel::platform
