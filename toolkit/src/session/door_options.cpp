/*
 * Sorts the words after the program name into options, a configuration file name, switches and
 * problems, then answers questions about settings from the result. One table of rows drives the
 * parsing, the lookup by variable and the help text, so the three agree. set_command_words() must
 * run before option_value() or setting() is asked, since both read what it stored; until then no
 * option counts as given and setting() sees the environment alone. Mistakes are collected as text
 * instead of stopping the parse, which leaves the decision to whoever reads the problems.
 */
#include "session/door_options.h"

#include <cstdlib>

namespace kestrel::detail {

namespace {

// Every option a door takes. A row added here is read, shown in --help and
// reached through option_value() or setting().
constexpr DoorOption option_rows[] = {
    {"kind", "KIND", "KESTREL",
     "the BBS kind, which is the drop file's kind: PCB or PCBOARD (PCBOARD.SYS), "
     "DOOR32 (DOOR32.SYS), DOORSYS (DOOR.SYS), DORINFO (DORINFOx.DEF) or BBSDEV (BBSDEV.DRP)"},
    {"dropfile", "PATH", "KESTREL_DROPFILE", "the drop file, in place of the configuration's line 1"},
    {"line", "LINE", "KESTREL_COM1",
     "the caller's line: a device (/dev/ttyS0), stdio (standard input and output), "
     "fd:N (a descriptor the BBS passed), tcp:HOST:PORT (a port the BBS opened for "
     "the door to connect to); telnet: in front of stdio, fd:N or tcp:HOST:PORT "
     "when the line carries the telnet protocol"},
    {"node", "N", nullptr, "the node number, in place of the drop file's"},
    {"charset", "SET", "KESTREL_CHARSET",
     "the caller's character set: cp437, utf8, or auto (the default: BBSDEV.DRP's, "
     "else the caller's terminal is asked)"},
    {"help", nullptr, nullptr, "show this help and end"},
    {"version", nullptr, nullptr, "show the version and end"},
};

const DoorOption* find_option(const std::string& name) {
    for (const auto& row : option_rows)
        if (name == row.name) return &row;
    return nullptr;
}

CommandWords given;

// The first word names the configuration file. A DOS habit puts a slash or a
// backslash in front of a bare name ("/DOOR.CFG"); a path keeps its slashes.
std::string config_name(std::string word) {
    // "/DOOR.CFG" has no second slash and becomes "DOOR.CFG"; "/bbs/door.cfg" has one and stays
    // whole. A leading backslash is dropped whatever follows.
    if (!word.empty() && (word[0] == '\\' || (word[0] == '/' && word.find('/', 1) == std::string::npos)))
        word.erase(0, 1);
    return word;
}

}  // namespace

std::span<const DoorOption> door_options() { return option_rows; }

CommandWords read_command_words(const std::vector<std::string>& words) {
    CommandWords read;
    bool options_end = false;
    bool have_file = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Only the first "--" is taken as the end of the options; after it even "--help" is an
        // ordinary word and can name the configuration file.
        if (!options_end && w == "--") {
            options_end = true;
            continue;
        }
        if (!options_end && (w.rfind("--", 0) == 0 || w == "-h")) {
            std::string name = w == "-h" ? "help" : w.substr(2);
            std::string value;
            // The first "=" splits, so a value may hold more of them: --dropfile=a=b gives "a=b".
            const auto eq = name.find('=');
            const bool inline_value = eq != std::string::npos;
            if (inline_value) {
                value = name.substr(eq + 1);
                name.erase(eq);
            }
            const DoorOption* row = find_option(name);
            // The word after an unknown option is not skipped, as nothing tells whether it was a
            // value; it may become the configuration file.
            if (!row) {
                read.problems.push_back("Option: --" + name + ", not known");
                continue;
            }
            if (!row->value) {
                if (inline_value) read.problems.push_back("Option: --" + name + " takes no value");
                if (name == "help") read.help = true;
                if (name == "version") read.version = true;
                continue;
            }
            if (!inline_value) {
                if (i + 1 >= words.size()) {
                    read.problems.push_back("Option: --" + name + " needs a value (" + row->value + ")");
                    continue;
                }
                // The next word is the value whatever it looks like, dashes included; stepping i
                // keeps it from being read again as an option or a file name.
                value = words[++i];
            }
            read.values[name] = value;
            continue;
        }
        // The first plain word is the file even when it starts with a slash, so a lone "/X" gives
        // the file "X" and no switch.
        if (!have_file) {
            read.config_file = config_name(w);
            have_file = true;
        } else if (!w.empty() && w[0] == '/') {
            read.switches.push_back(w);
        }
    }
    return read;
}

void set_command_words(const std::vector<std::string>& words) { given = read_command_words(words); }

const CommandWords& command_words() { return given; }

std::string option_value(const std::string& name) {
    auto it = given.values.find(name);
    return it == given.values.end() ? std::string() : it->second;
}

std::string setting(const std::string& variable) {
    for (const auto& row : option_rows) {
        // A null variable must be passed over before the comparison, which would read through it.
        if (!row.variable || variable != row.variable) continue;
        std::string value = option_value(row.name);
        // An option given with an empty value counts as not given, and the environment decides.
        if (!value.empty()) return value;
    }
    const char* set = std::getenv(variable.c_str());
    return set ? set : "";
}

std::string setting_names(const std::string& variable) {
    for (const auto& row : option_rows)
        if (row.variable && variable == row.variable) return std::string("--") + row.name + " or " + variable;
    return variable;
}

std::string options_help() {
    constexpr std::size_t HelpColumn = 25;
    constexpr std::size_t Width = 79;
    std::string text = "Options, before or after CONFIG-FILE (each wins over its variable):\n";
    for (const auto& row : option_rows) {
        std::string line = std::string("  --") + row.name + (row.value ? std::string(" ") + row.value : "");
        if (row.variable) line += std::string(" (") + row.variable + ")";
        // "  --node N" is padded to the help column; "  --charset SET (KESTREL_CHARSET)", 33
        // characters, gets a line of its own.
        if (line.size() >= HelpColumn) {
            text += line + "\n";
            line.clear();
        }
        line.resize(HelpColumn, ' ');
        std::size_t at = 0;
        const std::string help = row.help;
        bool first = true;
        while (at < help.size()) {
            std::size_t end = help.find(' ', at);
            if (end == std::string::npos) end = help.size();
            const std::string word = help.substr(at, end - at);
            // The first word on a line is placed without this test, so a word wider than the
            // column still moves the loop on.
            if (!first && line.size() + 1 + word.size() > Width) {
                text += line + "\n";
                line = std::string(HelpColumn, ' ');
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
            at = end + 1;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace kestrel::detail
