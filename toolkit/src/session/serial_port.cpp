// The caller's line, channel 3, opened with the settings PCBoard left.
#include <cassert>
#include <cstdlib>
#include <string>

#include "exit/failures.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "platform/serial_line.h"
#include "session/session_internal.h"
#include "state.h"

namespace kestrel::detail {

std::string com_spec(int port) {
    assert(port == 1 || port == 2);
    const char* set = std::getenv(port == 1 ? "KESTREL_COM1" : "KESTREL_COM2");
    if (set && *set) return set;
    return port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

void open_serial_port() {
    if (SB.LOCAL == 1) return;
    tk_step(Site::SerialPort, loc::SerialOpen, [&] {
        if (line().is_open()) line().close_keep_dtr();
        if (TK.COMPORT != 1 && TK.COMPORT != 2)
            raise_failure(fail::DeviceUnavailable, "no serial port named in PCBOARD.SYS for a remote caller");
        platform::LineSettings settings;
        // A speed the port cannot take makes a bad device name.
        settings.speed = platform::parse_speed(SB.BAUD);
        if (settings.speed == 0) raise_failure(fail::BadFileName, "port speed \"" + SB.BAUD + "\"");
        settings.data_bits = TK.DATABITS == 7 ? 7 : 8;
        settings.hardware_flow = TK.HARDWAREFLOW;
        line().open(com_spec(TK.COMPORT), settings);
    });
    if (line().is_open()) SB.MODEMOUT = 1;
}

}  // namespace kestrel::detail
