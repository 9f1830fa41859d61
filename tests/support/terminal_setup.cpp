/*
 * Fills the toolkit's global state with a fixed caller on node 1, so that a test can use the
 * terminal without drop files. An empty line_name makes the session local: LOCAL is 1, CONNECT is
 * "Local" and no line is opened. The title goes into the names, so "Test" gives "Test Door" and
 * "Test BBS".
 */
#include "support/terminal_setup.h"

#include <stdexcept>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

namespace testsupport {

void begin_test_terminal(const std::string& line_name, bool ansi, const std::string& door_title) {
    using kestrel::SB;
    using kestrel::detail::caller_record;
    using kestrel::detail::session_state;
    using kestrel::detail::terminal_state;
    using kestrel::detail::supervision_state;
    const bool remote = !line_name.empty();
    kestrel::detail::console_open();
    kestrel::GETTIME();
    kestrel::detail::set_start_values();
    SB.FORE = 3;
    SB.DISPLAY = 1;
    SB.ANSI = ansi ? 1 : 0;
    SB.LOCAL = remote ? 0 : 1;
    SB.PROGNAME = door_title + " Door";
    std::string base = door_title + "DOOR";
    kestrel::UCONV(base);
    SB.PROGB = base + ".";
    SB.PROGVER = "1.0";
    SB.BBSNAME = door_title + " BBS";
    SB.BBSSHORT = "PCBoard";
    SB.FULLNAME = "John Smith";
    SB.FIRSTNAME = "John";
    SB.LASTNAME = "Smith";
    SB.NODE = "1";
    caller_record.NODETEXT = "1 ";
    SB.CONNECT = remote ? "38400" : "Local";
    terminal_state.ECHOSEQ = ansi ? "\x1b[0;1;36m" : "";
    terminal_state.LOCALECHOSEQ = "\x1b[0;1;36m";
    supervision_state.ALLOWED = 3600;
    kestrel::CVTTIME();
    supervision_state.CLOCKSHOWN = SB.HHMM;  // the status clock as start-up leaves it
    if (remote) {
        // MODEMOUT and COMPORT are set only once the line is open; a failed open throws and leaves
        // the fields above filled in.
        if (!kestrel::detail::line().open(line_name, {}).ok()) throw std::runtime_error("cannot open " + line_name);
        SB.MODEMOUT = 1;
        session_state.COMPORT = 1;
    }
}

}  // namespace testsupport
