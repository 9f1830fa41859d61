// A program on the caller's line, through the door. The program gets one end
// of a socket pair as its standard input and output; the door moves the
// bytes between the other end and the line (through the line's telnet layer
// on a telnet line), so that it sees the line die and can end the program
// whenever it must. The program never holds the line itself: what it does
// to its own descriptors at the end (a flush of unread output) cannot eat its
// last bytes, and a door killed outright leaves no program on the line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "wait.h"

namespace kestrel::platform {

class SerialLine;

// The line in the form a transfer needs while it lives: no character set
// conversion; on a telnet line binary both ways and a carriage return as data.
class TransferMode {
public:
    explicit TransferMode(SerialLine& line);
    ~TransferMode();
    TransferMode(const TransferMode&) = delete;
    TransferMode& operator=(const TransferMode&) = delete;

private:
    SerialLine& line_;
};

enum class RelayEnd : uint8_t {
    NotStarted,  // the program could not be started
    Exited,      // the program ended by itself
    CallerGone,  // the line died, or the door was told to end (hang-up, SIGTERM)
    TimeUp,      // the deadline passed
    Stopped,     // stop() asked for it (a received file too large)
};

struct RelayRun {
    std::vector<std::string> argv;
    SpawnOptions spawn;  // in_fd, out_fd and err_fd are set by the relay
    SerialLine* line = nullptr;
    double deadline = NoDeadline;  // the clock reading at which the program is stopped
    // Looked at on every wake and at least once a second, with the line's
    // carrier: true ends the run as CallerGone (a hang-up signal).
    std::function<bool()> caller_gone;
    // A descriptor that becomes readable when stop() may have to say yes
    // (file changes); -1 for none. stop() is also asked when the program ends.
    int watch_fd = -1;
    std::function<bool()> stop;
    // Each piece of the program's standard error (its progress reports), as
    // it comes: the text between carriage returns and line ends.
    std::function<void(const std::string&)> report;
};

struct RelayResult {
    RelayEnd end = RelayEnd::NotStarted;
    int status = -1;           // the program's exit status; 128 + signal when it was killed
    uint64_t from_caller = 0;  // bytes the caller sent while it ran
    uint64_t to_caller = 0;    // bytes that reached the caller
};

// Runs the program and relays until it ends and its last bytes are out.
// Waits through wait_for(), so background sources are served meanwhile.
RelayResult run_relayed(const RelayRun& run);

// What settle() found.
struct Settled {
    uint64_t dropped = 0;  // bytes from the caller thrown away
    bool line_dead = false;
};

// Throws away the caller's input until the line has been quiet for quiet
// seconds, or longest seconds have passed.
Settled settle(SerialLine& line, double quiet, double longest);

}  // namespace kestrel::platform
