// Processes: the sysop's shell on the local terminal, programs started for the
// caller's line, and free memory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel::platform {

// Runs the sysop's shell ($SHELL, else /bin/sh) on the local terminal and waits
// for it. Returns its exit status, or -1 when it could not be started.
int run_shell();

struct SpawnOptions {
    int in_fd = -1;  // standard input and output; -1: /dev/null
    int out_fd = -1;
    int err_fd = -1;           // standard error; -1: /dev/null
    int dir_fd = -1;           // working directory; -1: the current one
    bool own_group = false;    // a process group of its own, so it can be ended whole
    long long file_limit = 0;  // most bytes any file it writes may hold; 0: no limit
};

// A started program. pidfd becomes readable when it ends (-1 where the
// system has no process descriptors; then ask reap()).
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    int status = -1;     // exit status once reaped, 128 + signal when killed
    bool group = false;  // leads a process group of its own
    bool running() const { return pid > 0 && status < 0; }
};

// Starts argv[0], looked up on PATH. pid is -1 when it could not be started.
Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// True once the child has ended (status filled in); waits for it when wait.
bool reap(Child& child, bool wait);

// Sends sig to the child, and to its whole group when it has one and is not
// reaped yet (so the group's number cannot have gone to anyone else).
void signal_child(const Child& child, int sig);

// Closes the child's descriptor once it is reaped.
void release(Child& child);

// Bytes of memory available to programs, from the system.
double free_memory_bytes();

}  // namespace kestrel::platform
