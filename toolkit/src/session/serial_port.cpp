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
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "state.h"

namespace kestrel::detail {

namespace {

std::string com_variable(int port) { return "KESTREL_COM" + std::to_string(port); }

// The line the sysop set for COM port n, and where: --line names the
// caller's line whatever port the drop file names, KESTREL_COMn that port's.
CallerLine set_line(int port) {
    std::string option = option_value("line");
    if (!option.empty()) return {option, "--line"};
    const std::string variable = com_variable(port);
    const char* set = std::getenv(variable.c_str());
    return {set ? set : "", variable};
}

bool is_device(const std::string& form) {
    auto name = platform::read_line_name(form);
    return name && name->kind == platform::LineName::Kind::Device;
}

}  // namespace

std::string com_spec(int port) {
    assert(port >= 1);
    std::string set = set_line(port).form;
    return set.empty() ? "/dev/ttyS" + std::to_string(port - 1) : set;
}

CallerLine caller_line() {
    if (session_state.LINESOCKET >= 0) {
        // DOOR32.SYS hands over the caller's telnet socket.
        CallerLine set = set_line(1);
        if (!set.form.empty()) return set;
        return {"telnet:fd:" + std::to_string(session_state.LINESOCKET), session_state.DROPNAME + " line 2"};
    }
    const int port = session_state.COMPORT > 0 ? session_state.COMPORT : 1;
    CallerLine set = set_line(port);
    if (!set.form.empty()) return set;
    return {com_spec(port), com_variable(port), true};
}

bool names_stdio(const std::string& form) {
    auto name = platform::read_line_name(form);
    return name && name->kind == platform::LineName::Kind::Stdio;
}

bool caller_on_stdio() {
    return SB.LOCAL == 0 && (session_state.COMPORT != 0 || session_state.LINESOCKET >= 0) && names_stdio(caller_line().form);
}

void open_serial_port() {
    if (SB.LOCAL == 1) return;
    const bool pcboard = session_state.BBSKIND == BbsKind::PCBoard;
    const CallerLine cl = caller_line();
    const std::string hint = "Caller's line: " + cl.form + " (" +
                             (cl.fallback ? cl.named_by + " is not set" : "from " + cl.named_by) + ")";
    if ((session_state.COMPORT != 0 || session_state.LINESOCKET >= 0) && cl.fallback &&
        !platform::is_spare_serial_port(cl.form)) {
        // Without the setting only a real serial port will do, and never the
        // kernel's console: a BBS that hands over a pty or a socket must say so.
        const std::string names = "--line or " + cl.named_by;
        const std::string what = platform::is_serial_port(cl.form) ? " is the kernel's console." : " is not a serial port.";
        startup_stop({"The caller's line is not set (" + names + "), and " + cl.form + what,
                      "Set " + names + " to the caller's line (a device, stdio, fd:N, tcp:HOST:PORT; telnet: in "
                      "front of the last three). See DOCS"});
    }
    tk_step(Site::SerialPort, loc::SerialOpen, [&] {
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
        settings.data_bits = session_state.DATABITS == 7 ? 7 : 8;
        settings.hardware_flow = session_state.HARDWAREFLOW;
        platform::Status opened = line().open(cl.form, settings);
        if (!opened.ok()) {
            const std::string& why = opened.error().detail;
            if (!why.empty() && why != cl.form) session_state.HINTS.push_back(why);
            raise_platform_error(opened.error());
        }
    });
    session_state.HINTS.clear();
    if (line().is_open()) {
        SB.MODEMOUT = 1;
        if (cl.fallback) sysop_line(cl.named_by + " is not set: the caller's line is " + cl.form + ".");
    }
}

}  // namespace kestrel::detail
