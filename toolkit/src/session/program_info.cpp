// `door --help` and `door --version`, answered before the door takes the
// terminal or reads a file.
#include <cstdio>
#include <string>

#include "kestrel/kestrel.h"
#include "platform/file.h"
#include "session/door_options.h"
#include "session/session_internal.h"

namespace kestrel {

namespace {

struct ProgramInfo {
    std::string name = "door";
    std::string about;
};

// Carries the arguments from set_program_info(), which run_door() calls before the door starts, to
// answer_program_info().
ProgramInfo info;

constexpr char usage_head[] =
    "Usage: %s [OPTION]... CONFIG-FILE [/SWITCH ...]\n"
    "       %s --help | --version\n"
    "\n"
    "The BBS starts the door in its directory with the name or the path of its\n"
    "configuration file. The file's lines 1-4 are the path of the drop file, the\n"
    "BBS's name and the sysop's first and last name; the door's own settings\n"
    "follow. The words after it that start with \"/\" are the door's switches.\n"
    "\n";

constexpr char usage_tail[] =
    "\n"
    "Environment:\n"
    "  KESTREL, KESTREL_DROPFILE, KESTREL_COM1\n"
    "                         as --kind, --dropfile and --line\n"
    "  KESTREL_COM2           the caller's line for COM2 of PCBOARD.SYS\n"
    "                         (without a setting only a real serial port that is\n"
    "                         not the kernel console: /dev/ttyS0, /dev/ttyS1)\n"
    "  KESTREL_MONITOR_DIR    where kestrel-monitor finds the console (default .)\n"
    "  KESTREL_MONITOR        off: offer no console to kestrel-monitor\n"
    "\n"
    "Exit status: 0 normal end, 1 a failure was logged to KESTREL.ERR, 2 the\n"
    "caller hung up, 3 start-up refused (the reason is on the console, or on\n"
    "standard error without one, and in KESTREL.ERR).\n";

void print(const std::string& text) { (void)platform::write_to(1, text); }

// PROGNAME "Quiz" and PROGVER "2.1" in a program called quiz give "quiz: Quiz 2.1 (KESTREL ...)".
// With both empty, "a KESTREL door" takes their place.
std::string title() {
    std::string t = SB.PROGNAME;
    if (!SB.PROGVER.empty()) t += (t.empty() ? "" : " ") + SB.PROGVER;
    return info.name + ": " + (t.empty() ? "a KESTREL door" : t) + " (KESTREL " + toolkit_version() + ")\n";
}

std::string usage() {
    const char* n = info.name.c_str();
    std::string text(sizeof usage_head + 2 * info.name.size(), '\0');
    int len = std::snprintf(text.data(), text.size(), usage_head, n, n);
    text.resize(len < 0 ? 0 : static_cast<std::size_t>(len));
    return text + detail::options_help() + usage_tail;
}

}  // namespace

namespace detail {

void set_program_info(const char* argv0, const char* about) {
    info = ProgramInfo{};
    if (argv0 && *argv0) {
        info.name = argv0;
        auto slash = info.name.rfind('/');
        if (slash != std::string::npos) info.name.erase(0, slash + 1);
    }
    if (about) info.about = about;
}

const std::string& program_name() { return info.name; }

void answer_program_info() {
    const CommandWords& words = command_words();
    if (words.help) {
        std::string about = info.about;
        if (!about.empty() && about.back() != '\n') about += '\n';
        print(title() + about + "\n" + usage());
    } else if (words.version) {
        print(title());
    } else {
        return;
    }
    throw ProgramEnd{exit_status::Normal};
}

}  // namespace detail

}  // namespace kestrel
