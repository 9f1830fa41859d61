// `door --help` and `door --version`, answered before the door takes the
// terminal or reads a file.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestrel/kestrel.h"
#include "session/session_internal.h"

namespace kestrel {

namespace {

// The name "door" stands when argv[0] is null or empty.
struct ProgramInfo {
    std::string name = "door";
    std::string first_arg;
    std::string about;
};

// Carries the arguments from set_program_info(), which run_door() calls before the door starts, to
// answer_program_info().
ProgramInfo info;

// This is a printf format, and usage() passes exactly two arguments for its two %s. A further %s
// needs another argument and more room there, and a literal percent sign must be doubled.
constexpr char usage_text[] =
    "Usage: %s CONFIG-FILE [/SWITCH ...]\n"
    "       %s --help | --version\n"
    "\n"
    "The BBS starts the door in its directory with the name of its configuration\n"
    "file. The file's lines 1-4 are the path of the drop file, the BBS's name and\n"
    "the sysop's first and last name; the door's own settings follow.\n"
    "\n"
    "Environment:\n"
    "  KESTREL                the BBS kind: PCB or PCBOARD (PCBOARD.SYS), DOOR32\n"
    "                         (DOOR32.SYS), DOORSYS (DOOR.SYS) or DORINFO\n"
    "                         (DORINFOx.DEF) (required)\n"
    "  KESTREL_DROPFILE       the drop file, in place of line 1\n"
    "  KESTREL_COM1, _COM2    the caller's line: a device, stdio or fd:N\n"
    "                         (default /dev/ttyS0, /dev/ttyS1 when a serial port)\n"
    "  KESTREL_MONITOR_DIR    where kestrel-monitor finds the console (default .)\n"
    "  KESTREL_MONITOR        off: offer no console to kestrel-monitor\n"
    "\n"
    "Exit status: 0 normal end, 1 a failure was logged to KESTREL.ERR, 2 the\n"
    "caller hung up, 3 start-up refused (the reason is on the console, or on\n"
    "standard error without one).\n";

// write() may take only part of the text, so the loop goes on from the first byte not yet written.
// An error or a zero result drops the rest without a report.
void print(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::write(1, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// PROGNAME "Quiz" and PROGVER "2.1" in a program called quiz give "quiz: Quiz 2.1 (KESTREL ...)".
// With both empty, "a KESTREL door" takes their place.
std::string title() {
    std::string t = SB.PROGNAME;
    if (!SB.PROGVER.empty()) t += (t.empty() ? "" : " ") + SB.PROGVER;
    return info.name + ": " + (t.empty() ? "a KESTREL door" : t) + " (KESTREL " + toolkit_version() + ")\n";
}

std::string usage() {
    const char* n = info.name.c_str();
    // The array's size already counts the closing zero and both %s, so adding the name's length
    // twice leaves enough room for the result.
    std::string text(sizeof usage_text + 2 * info.name.size(), '\0');
    int len = std::snprintf(text.data(), text.size(), usage_text, n, n);
    text.resize(len < 0 ? 0 : static_cast<std::size_t>(len));
    return text;
}

}  // namespace

const char* toolkit_version() { return KESTREL_VERSION; }

namespace detail {

// Starting from a fresh ProgramInfo keeps values of an earlier run out when a pointer is null this
// time.
void set_program_info(const char* argv0, const char* first_arg, const char* about) {
    info = ProgramInfo{};
    if (argv0 && *argv0) {
        info.name = argv0;
        // Only the part after the last slash is kept: "/bbs/doors/quiz" becomes "quiz".
        auto slash = info.name.rfind('/');
        if (slash != std::string::npos) info.name.erase(0, slash + 1);
    }
    if (first_arg) info.first_arg = first_arg;
    if (about) info.about = about;
}

// Only the first argument is looked at, and it must match exactly; with anything else this returns
// and start-up goes on.
void answer_program_info() {
    if (info.first_arg == "--version") {
        print(title());
    } else if (info.first_arg == "--help" || info.first_arg == "-h") {
        std::string about = info.about;
        if (!about.empty() && about.back() != '\n') about += '\n';
        print(title() + about + "\n" + usage());
    } else {
        return;
    }
    // The exception travels up to run_door(), which shuts down the I/O and returns the status; a
    // direct exit() here would skip that.
    throw ProgramEnd{exit_status::Normal};
}

}  // namespace detail

}  // namespace kestrel
