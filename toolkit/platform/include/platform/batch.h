// A small command interpreter for the batch files a door writes to start
// external programs (file transfers) on the caller's line.
//
// It knows ECHO and REM (both do nothing), a leading "@", IF [NOT] EXIST name
// command, DEL or ERASE names, and a program with arguments. Words are
// separated by blanks; keywords are matched in any case. The lines are run
// as given: nothing is read back from a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "line_relay.h"

namespace kestrel::platform {

struct BatchContext {
    // The directory the programs run in and that IF EXIST and DEL look at;
    // -1: the current one. Names there are found in any case.
    int dir_fd = -1;
    // The words to run for a program name; empty when it cannot be started.
    // Unset: the name itself, looked up on PATH.
    std::function<std::vector<std::string>(const std::string& name)> program;
    // Each argument of a program before it runs (a file may be provided in
    // the directory under its real name). Unset: nothing.
    std::function<void(std::string& word)> argument;
    // How each program runs on the line: its argv and directory are filled
    // in for each program.
    RelayRun relay;
};

struct BatchResult {
    bool started = true;              // false: a program could not be started; the batch stopped there
    std::string program;              // the name of that program
    int status = 0;                   // exit status of the last program that ran
    RelayEnd end = RelayEnd::Exited;  // how the last program ended; anything but Exited stops the batch
    uint64_t from_caller = 0;
    uint64_t to_caller = 0;
};

// Runs the lines one after the other and waits for each program to end.
BatchResult run_batch(const std::vector<std::string>& lines, const BatchContext& ctx);

// The existing spelling of name in the directory dir_fd (-1: the current
// one), found in any case; name itself when there is none. Names with a
// slash are left alone.
std::string name_in(int dir_fd, const std::string& name);

// The directory of the running program, empty when the system does not say.
std::string own_directory();

}  // namespace kestrel::platform
