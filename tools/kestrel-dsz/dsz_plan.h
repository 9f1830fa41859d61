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

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace dsz {

// The caller's last word of a session, which the program may wait for in
// vain: a caller's program that flushes its unread output as it ends (lrzsz
// on a pty does) loses it, and the program would sit through its retries
// (30 s and more) after a complete transfer. Once the program has said its
// closing bytes (cue) and the caller stays silent, the adapter gives the
// program the answer the caller's program meant to send.
//
// lrzsz's receivers also flush their input right after each answer they
// send: closing bytes that follow an answer at once may be flushed away
// with it, and the receiver, still there, would ask again only after seconds
// of silence that look like a caller gone. Held back a moment (hold), they
// arrive after the flush.
struct LastWord {
    char after;  // the caller's last byte before the cue; 0: any
    // The program's whole output since then begins with the cue and is size
    // bytes long (0: any length).
    const char* cue;
    std::size_t cue_size;
    std::size_t size;
    double hold;  // seconds the cue is held back before it goes to the caller
    const char* answer;
};

// rz answers the sender's ZFIN with its own (a hex header: ZPAD ZPAD ZDLE
// 'B', type 08) and waits for "OO".
inline constexpr LastWord zmodem_receiver = {0,
                                             "**\x18"
                                             "B08",
                                             6,
                                             0,
                                             0,
                                             "OO"};
// sx ends with EOT once the last block is acknowledged (ACK), and waits for
// its ACK. An EOT the receiver NAKed is repeated by sx as the receiver asks.
inline constexpr LastWord xmodem_sender = {'\x06', "\x04", 1, 1, 0.2, "\x06"};
// sb ends the batch, when the receiver asks for the next file ('C'), with
// block 0 of 128 bytes (SOH 00 FF, then an empty name), 133 bytes with its
// CRC, and waits for its ACK.
inline constexpr LastWord ymodem_sender = {'C', "\x01\x00\xff\x00", 4, 133, 0.2, "\x06"};

// Whether the program's output since the caller's last byte (heard) is the
// cue, or could still become it.
inline bool may_be_cue(const LastWord& word, char heard, const std::string& said) {
    if ((word.after != 0 && heard != word.after) || (word.size != 0 && said.size() > word.size)) return false;
    const std::size_t n = std::min(said.size(), word.cue_size);
    return said.compare(0, n, word.cue, n) == 0;
}
inline bool cued(const LastWord& word, char heard, const std::string& said) {
    return may_be_cue(word, heard, said) && said.size() >= word.cue_size &&
           (word.size == 0 || said.size() == word.size);
}

struct Plan {
    std::string error;              // non-empty: the arguments are not a known form
    bool receive = false;           // receive into a fresh directory, then move to target
    std::vector<std::string> argv;  // the lrzsz program and its arguments
    std::string target;             // receive: the file name the door expects
    const LastWord* last_word = nullptr;
};

struct Command {
    const char* word;     // DSZ's command
    const char* program;  // the lrzsz program
    bool receive;
    bool takes_1k;    // passes -k on (the senders of 128-byte blocks)
    bool names_file;  // rx: the receiver is given the file name
    const LastWord* last_word;
};

inline constexpr Command commands[] = {
    {"sz", "sz", false, false, false, nullptr},       {"sx", "sx", false, true, false, &xmodem_sender},
    {"sb", "sb", false, true, false, &ymodem_sender}, {"rz", "rz", true, false, false, &zmodem_receiver},
    {"rx", "rx", true, false, true, nullptr},         {"rb", "rb", true, false, false, nullptr},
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

// Whether a file name given to DSZ stays in the working directory: no
// absolute path and no ".." among its parts.
inline bool stays_here(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (path.compare(at, end - at, "..") == 0) return false;
        at = end + 1;
    }
    return true;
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
        } else if (!stays_here(a)) {
            plan.error = a + " leaves the working directory; give a name in it (no leading / and no ..)";
            return plan;
        } else {
            files.push_back(a);
        }
    }
    plan.argv.push_back(cmd->program);
    plan.last_word = cmd->last_word;
    if (one_k && cmd->takes_1k) plan.argv.push_back("-k");
    if (!cmd->receive) {
        if (files.empty()) {
            plan.error = "no file to send";
            return plan;
        }
        plan.argv.insert(plan.argv.end(), files.begin(), files.end());
        return plan;
    }
    if (files.size() != 1 || base_name(files[0]).empty() || base_name(files[0]) == "." || base_name(files[0]) == "..") {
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
