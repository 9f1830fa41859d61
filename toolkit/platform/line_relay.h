// A program on a line with a telnet layer (a file transfer) cannot be given
// the line itself: it would send byte 255 undoubled and take the caller's
// telnet commands for data. It gets one end of a socket pair instead, and the
// door moves the bytes between the other end and the line, through the
// line's telnet layer in binary mode, while it waits for the program.
//
// The runner's wait loop: watch() adds what to wait for, serve() moves what
// the wait found ready, finish() forwards what the program left once it ended.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

namespace kestrel::platform {

class SerialLine;

class LineRelay {
public:
    // Most bytes held for either side before the relay stops reading the other.
    static constexpr std::size_t MaxHeld = 64 * 1024;

    // line must have a telnet layer. Throws Failure 68 when no socket pair
    // can be made.
    explicit LineRelay(SerialLine& line);
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // The standard input and output of each program run through the relay.
    int program_fd() const { return program_fd_; }

    // Appends the descriptors to wait on, with the events wanted now.
    void watch(std::vector<pollfd>& fds) const;
    // Moves what the wait found ready; fds as filled in by it.
    void serve(const std::vector<pollfd>& fds);
    // After the program ended: what it wrote goes out to the line.
    void finish();

private:
    void from_line();
    void to_program();
    void from_program();
    void shut();  // the line is gone: the program reads the end of its input

    SerialLine& line_;
    int door_fd_ = -1;
    int program_fd_ = -1;
    std::string for_program_;
    bool program_closed_ = false;
};

}  // namespace kestrel::platform
