// A small command interpreter for the batch files a door writes to start
// external programs (file transfers) on the caller's line.
//
// It knows ECHO and REM (both do nothing), a leading "@", IF [NOT] EXIST name
// command, DEL or ERASE names, and a program with arguments. Words are
// separated by blanks; keywords are matched in any case.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrel::platform {

class LineRelay;

struct BatchContext {
    int in_fd = -1;  // the caller's line: the programs' standard input
    int out_fd = -1; // and standard output
    LineRelay* relay = nullptr;  // set: in_fd and out_fd are its program end
    std::string dir; // the programs' working directory; empty: the current one
    // The words to run for a program name; empty when it cannot be started.
    // Unset: the name itself, looked up on PATH.
    std::function<std::vector<std::string>(const std::string& name)> program;
    // The existing spelling of a file name. Unset: the name as written.
    std::function<std::string(const std::string& name)> resolve;
};

struct BatchResult {
    bool started = true;  // false: a program could not be started; the batch stopped there
    std::string program;  // the name of that program
    int status = 0;       // exit status of the last program that ran
};

// Runs the lines of a batch file one after the other and waits for each
// program to end.
BatchResult run_batch(const std::vector<std::string>& lines, const BatchContext& ctx);

// The directory of the running program, empty when the system does not say.
std::string own_directory();

}  // namespace kestrel::platform
