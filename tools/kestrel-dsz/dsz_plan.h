// The command-line forms the door's batch files give DSZ, turned into the
// lrzsz program that does the same transfer.
//
// DSZ takes settings words first ("handshake both", "pr1", "pB4096", "z"),
// then a command (sz sx sb to send, rz rx rb to receive), its switches and the
// file names. lrzsz's receivers take no switches of DSZ's and, except rx, no
// file name: they receive into a fresh directory and the one file that
// arrives is moved to the name given. The streaming -g forms cannot be
// received by lrzsz; they fall back to the plain protocol, which a sender set
// to stream accepts when it can fall back, and otherwise the transfer fails.
// A sender streams by itself when the receiver asks for it, so -g is dropped
// there too.
#pragma once

#include <string>
#include <vector>

namespace dsz {

struct Plan {
    std::string error;              // non-empty: the arguments are not a known form
    bool receive = false;           // receive into a fresh directory, then move to target
    std::vector<std::string> argv;  // the lrzsz program and its arguments
    std::string target;             // receive: the file name the door expects
};

struct Command {
    const char* word;     // DSZ's command
    const char* program;  // the lrzsz program
    bool receive;
    bool takes_1k;        // passes -k on (the senders of 128-byte blocks)
    bool names_file;      // rx: the receiver is given the file name
};

inline constexpr Command commands[] = {
    {"sz", "sz", false, false, false}, {"sx", "sx", false, true, false}, {"sb", "sb", false, true, false},
    {"rz", "rz", true, false, false},  {"rx", "rx", true, false, true},  {"rb", "rb", true, false, false},
};

inline const Command* find_command(const std::string& word) {
    for (const auto& c : commands)
        if (word == c.word) return &c;
    return nullptr;
}

inline std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The plan for DSZ's arguments (without the program name).
inline Plan plan_for(const std::vector<std::string>& args) {
    Plan plan;
    std::size_t i = 0;
    const Command* cmd = nullptr;
    for (; i < args.size() && !cmd; ++i) cmd = find_command(args[i]);
    if (!cmd) {
        plan.error = "no transfer command (sz sx sb rz rx rb)";
        return plan;
    }
    bool one_k = false;
    std::vector<std::string> files;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-k") {
            one_k = true;
        } else if (a == "-g") {
        } else if (!a.empty() && a[0] == '-') {
            plan.error = "unknown switch " + a;
            return plan;
        } else {
            files.push_back(a);
        }
    }
    plan.argv.push_back(cmd->program);
    if (one_k && cmd->takes_1k) plan.argv.push_back("-k");
    if (!cmd->receive) {
        if (files.empty()) {
            plan.error = "no file to send";
            return plan;
        }
        plan.argv.insert(plan.argv.end(), files.begin(), files.end());
        return plan;
    }
    if (files.size() != 1 || base_name(files[0]).empty() || base_name(files[0]) == "." ||
        base_name(files[0]) == "..") {
        plan.error = "a receive needs one file name";
        return plan;
    }
    plan.receive = true;
    plan.target = files[0];
    if (cmd->names_file) {
        plan.argv.push_back("-c");  // CRC first, as DSZ does
        plan.argv.push_back(base_name(files[0]));
    } else {
        plan.argv.push_back("-R");  // no paths from the sender
    }
    return plan;
}

}  // namespace dsz
