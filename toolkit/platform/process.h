// Processes: the sysop's shell on the local terminal, programs on the caller's
// line, and free memory.
#pragma once

#include <string>
#include <vector>

namespace kestrel::platform {

class LineRelay;

// Runs the sysop's shell ($SHELL, else /bin/sh) on the local terminal and waits
// for it. Returns its exit status, or -1 when it could not be started.
int run_shell();

// Runs argv[0] (looked up on PATH) with its standard input and output on the
// caller's line (in_fd, out_fd), in directory dir, and waits for it to end.
// With a relay, in_fd and out_fd are the relay's program end, and the relay
// moves the bytes while the program runs. Returns the exit status, or -1 when
// the program could not be started.
int run_on_line(const std::vector<std::string>& argv, int in_fd, int out_fd, const std::string& dir = {},
                LineRelay* relay = nullptr);

// Bytes of memory available to programs, from the system.
double free_memory_bytes();

}  // namespace kestrel::platform
