// The caller's line, channel 3, opened with the settings the drop file left.
#include <cassert>
#include <cstdlib>
#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/serial_line.h"
#include "platform/serial_probe.h"
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"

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

// What the socket of a DOOR32.SYS carries, by the BBS that wrote it (line 4):
// some hand over the caller's telnet connection, others a socket of their
// own that already carries the caller's bytes alone.
struct SocketRow {
    const char* bbs;  // the first word of line 4, in upper case
    bool telnet;
};
// clang-format off
constexpr SocketRow socket_rows[] = {
    {"SYNCHRONET", false},  // its "passthru" socket: Synchronet speaks telnet itself
    {"ENIGMA", false},      // the connection of its own socket server
    {"MYSTIC", true},
    {"MAXIMUS", true},
    {"WWIV", true},
};
// clang-format on
// DOOR32.SYS comm type 2 is a telnet connection by its definition.
constexpr bool SocketTelnetByDefault = true;

bool is_device(const std::string& form) {
    auto name = platform::read_line_name(form);
    return name && name->kind == platform::LineName::Kind::Device;
}

}  // namespace

bool line_given() { return !set_line(1).form.empty(); }

bool socket_speaks_telnet(const std::string& bbs_id) {
    std::string word = bbs_id.substr(0, bbs_id.find(' '));
    UCONV(word);
    for (const auto& row : socket_rows)
        if (word.rfind(row.bbs, 0) == 0) return row.telnet;
    return SocketTelnetByDefault;
}

std::string com_spec(int port) {
    assert(port >= 1);
    std::string set = set_line(port).form;
    return set.empty() ? "/dev/ttyS" + std::to_string(port - 1) : set;
}

CallerLine caller_line() {
    if (session_state.LINESOCKET >= 0) {
        // DOOR32.SYS hands over a socket: the line the sysop set wins.
        CallerLine set = set_line(1);
        if (!set.form.empty()) return set;
        const std::string form = (socket_speaks_telnet(session_state.BBSID) ? "telnet:fd:" : "fd:") +
                                 std::to_string(session_state.LINESOCKET);
        return {form, session_state.DROPNAME + " line 2", false, session_state.LINESOCKET};
    }
    if (!session_state.DROPLINE.empty()) {
        CallerLine set = set_line(1);
        if (!set.form.empty()) return set;
        return {session_state.DROPLINE, session_state.DROPNAME + " line 2"};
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
    return SB.LOCAL == 0 && (session_state.COMPORT != 0 || session_state.LINESOCKET >= 0) &&
           names_stdio(caller_line().form);
}

void open_serial_port() {
    if (SB.LOCAL == 1) return;
    if (session_state.COMPORT == 0 && session_state.LINESOCKET < 0)
        startup_stop({"No serial port named in " + session_state.DROPNAME + " for a remote caller"});
    const bool pcboard = session_state.BBSKIND == BbsKind::PCBoard;
    const CallerLine cl = caller_line();
    const std::string names = "--line or " + (cl.socket >= 0 ? std::string("KESTREL_COM1") : cl.named_by);
    const std::string forms =
        " to the caller's line (a device, stdio, fd:N, tcp:HOST:PORT; telnet: in front of the "
        "last three). See DOCS";
    if (cl.fallback && !platform::is_spare_serial_port(cl.form)) {
        // Without the setting only a real serial port will do, and never the
        // kernel's console: a BBS that hands over a pty or a socket must say so.
        const std::string what = platform::is_serial_port(cl.form) ? " is the kernel's console."
                                                                   : " is not a serial port.";
        startup_stop({"The caller's line is not set (" + names + "), and " + cl.form + what, "Set " + names + forms});
    }
    if (cl.socket >= 0) {
        // Only a socket the BBS handed over is the caller: never a descriptor
        // of the door's own, nor standard input or output that is not one.
        const std::string problem = platform::handed_socket_problem(cl.socket);
        if (!problem.empty())
            startup_stop({cl.named_by + " reads " + std::to_string(cl.socket) + ": that descriptor is " + problem +
                              ", not a socket the BBS handed over.",
                          "Set " + names + forms});
    }
    platform::LineSettings settings;
    // A speed the port cannot take is refused; a socket or a pipe has no
    // speed, and only PCBOARD.SYS insists on one there.
    settings.speed = platform::parse_speed(SB.BAUD);
    if (settings.speed == 0 && (pcboard || is_device(cl.form)))
        startup_stop({session_state.DROPNAME + " port speed \"" + SB.BAUD + "\" is no speed a serial port takes"});
    settings.data_bits = session_state.DATABITS == 7 ? 7 : 8;
    settings.hardware_flow = session_state.HARDWAREFLOW;
    if (line().is_open()) line().close_keep_dtr();
    platform::Status opened = line().open(cl.form, settings);
    if (!opened.ok()) {
        line().close_keep_dtr();
        const std::string& why = opened.error().detail;
        startup_stop({"The caller's line cannot be opened: " + (why.empty() ? cl.form : why),
                      "Caller's line: " + cl.form + " (" +
                          (cl.fallback ? cl.named_by + " is not set" : "from " + cl.named_by) + ")",
                      "Set " + names + forms});
    }
    SB.MODEMOUT = 1;
    // What the caller typed before the door started (the Enter that chose it
    // at the BBS's menu) must not answer the door's first question.
    line().drop_waiting_input();
    if (cl.fallback) sysop_line(cl.named_by + " is not set: the caller's line is " + cl.form + ".");
}

}  // namespace kestrel::detail
