// A door's command line: GNU-style options before or after the configuration
// file, the file's name, and the door's own switches ("/X").
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace kestrel::detail {

// One option, --name VALUE (or --name=VALUE), or a flag when value is null.
// An option that stands for an environment variable wins over it.
struct DoorOption {
    const char* name;      // "line" for --line
    const char* value;     // what the value is, for --help; nullptr for a flag
    const char* variable;  // the environment variable it stands for, or nullptr
    const char* help;      // for --help, wrapped to the screen's width
};
std::span<const DoorOption> door_options();

// What the words after the program name say.
struct CommandWords {
    std::string config_file;                    // the first word that is not an option
    std::vector<std::string> switches;          // the words after it that start with "/"
    std::map<std::string, std::string> values;  // option name to value, the last one given
    std::vector<std::string> problems;          // an unknown option, a value missing
    bool help = false;
    bool version = false;
};
CommandWords read_command_words(const std::vector<std::string>& words);

// The words of this run; read_command_words() of them is what the door uses.
void set_command_words(const std::vector<std::string>& words);
const CommandWords& command_words();

// The option's value when it was given ("" otherwise).
std::string option_value(const std::string& name);
// The value of an environment variable, or of the option that stands for it
// when that was given.
std::string setting(const std::string& variable);
// "--line or KESTREL_COM1": how the sysop gives a setting.
std::string setting_names(const std::string& variable);

// The options' part of --help.
std::string options_help();

}  // namespace kestrel::detail
