#include <gtest/gtest.h>

#include <string>

#include "platform/serial_probe.h"
#include "support/fixtures.h"

using kestrel::platform::is_kernel_console;
using kestrel::platform::is_serial_port;

namespace {

// A tty class of our own over character devices every machine has: the probe
// goes by the device's name in the class, as it does for ttyS0.
TEST(SerialProbe, OnlyADeviceWithHardwareBehindItIsASerialPort) {
    testsupport::ScratchDir dir;
    dir.write("class/null/type", "4\n");        // a UART the kernel found
    dir.write("class/zero/type", "0\n");        // the placeholder of a port that is not there
    dir.write("class/full/device/uevent", "");  // a USB adapter: no type, a device
    dir.write("class/random/dev", "1:8\n");     // a virtual tty: neither
    dir.write("plain-file", "");
    const std::string cls = dir.path() + "/class";
    struct Case {
        std::string path;
        bool serial;
    };
    // clang-format off
    const Case cases[] = {
        {"/dev/null", true},     {"/dev/zero", false},   {"/dev/full", true},
        {"/dev/random", false},  {"/dev/urandom", false}, {dir.path() + "/plain-file", false},
        {dir.path() + "/missing", false},
    };
    // clang-format on
    for (const auto& k : cases) EXPECT_EQ(is_serial_port(k.path, cls), k.serial) << k.path;
}

// The kernel names its consoles in two places; a port named in either is
// never the caller's line by default.
TEST(SerialProbe, TheKernelConsoleIsFoundInEitherList) {
    testsupport::ScratchDir dir;
    dir.write("active", "tty0 null\n");
    dir.write("consoles", "zero                 -W- (EC Np a)    4:64\ntty0                 -WU (E  p  )    4:1\n");
    dir.write("none", "");
    const std::string active = dir.path() + "/active", consoles = dir.path() + "/consoles";
    const std::string none = dir.path() + "/none";
    struct Case {
        const char* path;
        std::string active, consoles;
        bool console;
    };
    // clang-format off
    const Case cases[] = {
        {"/dev/null", active, none, true},       // in the active list
        {"/dev/zero", none, consoles, true},     // in /proc/consoles only
        {"/dev/full", active, consoles, false},  // in neither
        {"/dev/console", none, none, true},
        {"/dev/zero", dir.path() + "/missing", dir.path() + "/missing", false},
    };
    // clang-format on
    for (const auto& k : cases) EXPECT_EQ(is_kernel_console(k.path, k.active, k.consoles), k.console) << k.path;
}

}  // namespace
