// The caller's line, channel 3, opened with the settings the drop file left.
#include <cassert>
#include <cstdlib>
#include <string>

#include "exit/failures.h"
#include "exit/platform_errors.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "platform/serial_line.h"
#include "platform/serial_probe.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "state.h"

namespace kestrel::detail {

namespace {

std::string com_variable(int port) { return "KESTREL_COM" + std::to_string(port); }

// An unset variable and one set to nothing both give an empty string, so callers treat them alike.
std::string setting(const std::string& name) {
    const char* set = std::getenv(name.c_str());
    return set ? set : "";
}

bool is_device(const std::string& form) {
    auto name = platform::read_line_name(form);
    return name && name->kind == platform::LineName::Kind::Device;
}

}  // namespace

// COM ports count from 1 and the devices from 0, so port 1 without a setting gives "/dev/ttyS0".
// Port 0 has no device, hence the assert.
std::string com_spec(int port) {
    assert(port >= 1);
    std::string set = setting(com_variable(port));
    return set.empty() ? "/dev/ttyS" + std::to_string(port - 1) : set;
}

// A socket goes before a COM port, and with a socket KESTREL_COM1 is the setting that overrides
// it, whatever COMPORT holds. Without that setting, LINESOCKET 5 gives "telnet:fd:5".
CallerLine caller_line() {
    if (session_state.LINESOCKET >= 0) {
        // DOOR32.SYS hands over the caller's telnet socket.
        std::string set = setting("KESTREL_COM1");
        if (!set.empty()) return {set, "KESTREL_COM1"};
        return {"telnet:fd:" + std::to_string(session_state.LINESOCKET), session_state.DROPNAME + " line 2"};
    }
    // With no port named, port 1 stands in so that there is still a form to return. Callers that
    // need a line the drop file really names must test COMPORT and LINESOCKET themselves.
    const int port = session_state.COMPORT > 0 ? session_state.COMPORT : 1;
    std::string set = setting(com_variable(port));
    if (!set.empty()) return {set, com_variable(port)};
    return {com_spec(port), com_variable(port), true};
}

bool names_stdio(const std::string& form) {
    auto name = platform::read_line_name(form);
    return name && name->kind == platform::LineName::Kind::Stdio;
}

// The test for a port or socket comes before caller_line(), which would otherwise answer for COM1
// even when the drop file names no line.
bool caller_on_stdio() {
    return SB.LOCAL == 0 && (session_state.COMPORT != 0 || session_state.LINESOCKET >= 0) && names_stdio(caller_line().form);
}

// Uses the line, speed and flow settings taken from the drop file, so that file must have been
// read. A local session opens nothing.
void open_serial_port() {
    if (SB.LOCAL == 1) return;
    const bool pcboard = session_state.BBSKIND == BbsKind::PCBoard;
    const CallerLine cl = caller_line();
    const std::string hint = "Caller's line: " + cl.form + " (" +
                             (cl.fallback ? cl.named_by + " is not set" : "from " + cl.named_by) + ")";
    // When the drop file names neither port nor socket, this check is passed over, and the step
    // below reports the missing port instead.
    if ((session_state.COMPORT != 0 || session_state.LINESOCKET >= 0) && cl.fallback && !platform::is_serial_port(cl.form)) {
        // Without the setting only a real serial port will do: a BBS that
        // hands over a pty or a socket must say so.
        startup_stop({cl.named_by + " is not set, and " + cl.form + " is not a serial port.",
                      "Set " + cl.named_by + " to the caller's line (stdio, fd:N or a device). See DOCS"});
    }
    tk_step(Site::SerialPort, loc::SerialOpen, [&] {
        // The list is assigned, not appended to, so a repeated attempt does not pile up reasons
        // from the one before.
        session_state.HINTS = {hint};
        if (line().is_open()) line().close_keep_dtr();
        if (session_state.COMPORT == 0 && session_state.LINESOCKET < 0) {
            session_state.HINTS.clear();
            raise_failure(fail::DeviceUnavailable,
                          "no serial port named in " + session_state.DROPNAME + " for a remote caller");
        }
        platform::LineSettings settings;
        // A speed the port cannot take makes a bad device name; a socket or
        // a pipe has no speed, and only PCBOARD.SYS insists on one there.
        settings.speed = platform::parse_speed(SB.BAUD);
        if (settings.speed == 0 && (pcboard || is_device(cl.form)))
            raise_failure(fail::BadFileName, "port speed \"" + SB.BAUD + "\"");
        // Any value other than 7 is opened as 8 data bits.
        settings.data_bits = session_state.DATABITS == 7 ? 7 : 8;
        settings.hardware_flow = session_state.HARDWAREFLOW;
        platform::Status opened = line().open(cl.form, settings);
        if (!opened.ok()) {
            const std::string& why = opened.error().detail;
            // The reason is added only when it says more than the line's name, which the hint
            // already shows.
            if (!why.empty() && why != cl.form) session_state.HINTS.push_back(why);
            raise_platform_error(opened.error());
        }
    });
    // The hints belong to this step alone and must not show up in the report of a later one.
    session_state.HINTS.clear();
    if (line().is_open()) {
        SB.MODEMOUT = 1;
        if (cl.fallback) sysop_line(cl.named_by + " is not set: the caller's line is " + cl.form + ".");
    }
}

}  // namespace kestrel::detail
