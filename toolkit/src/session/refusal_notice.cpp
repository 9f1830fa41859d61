// A caller whom start-up turns away is told so, instead of being dropped back
// to the BBS without a word. The sysop's reason stays on the local screen and
// in the log; the caller gets one plain line.
#include <string>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/serial_probe.h"
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"

namespace kestrel::detail {

namespace {

// The line to open for the notice: the one the drop file names once it has
// been read, before that only a line the sysop set. A COM port's device is
// tried only when it is a real serial port.
std::string notice_line() {
    if (session_state.DROPREAD) {
        if (SB.LOCAL == 1 || (session_state.COMPORT == 0 && session_state.LINESOCKET < 0)) return {};
        CallerLine cl = caller_line();
        if (cl.fallback && !platform::is_spare_serial_port(cl.form)) return {};
        if (cl.socket >= 0 && !platform::handed_socket_problem(cl.socket).empty()) return {};
        return cl.form;
    }
    return setting("KESTREL_COM1");
}

// The BBS clears the screen as soon as the door ends: the notice stays until
// the caller (or the sysop) presses a key, the caller leaves or RefusalWait
// has passed. The key is not kept.
void wait_for_a_key() {
    platform::SerialLine& l = line();
    const double until = platform::clock().now() + RefusalWait;
    std::string key;
    for (;;) {
        if (l.has_input() || !l.carrier() || poll_local_key(key)) break;
        if (platform::clock().now() >= until) break;
        wait_input(until, true, true, false);
    }
    l.drop_waiting_input();
}

}  // namespace

void tell_caller_refused() {
    if (session_state.REFUSALSENT) return;
    session_state.REFUSALSENT = true;
    const std::string door = SB.PROGNAME.empty() ? std::string("This door") : SB.PROGNAME;
    const std::string text = "\r\n" + door + " is not available now. The sysop has been told.\r\n";
    try {
        platform::SerialLine& l = line();
        if (!l.is_open()) {
            const std::string form = notice_line();
            if (form.empty()) return;
            if (!l.open(form, platform::LineSettings{}).ok()) return;
        }
        l.write(text);
        static_cast<void>(l.flush());
        wait_for_a_key();
    } catch (const Failure&) {
        // Nobody to tell: the drop file names no line that can be had.
    }
}

}  // namespace kestrel::detail
