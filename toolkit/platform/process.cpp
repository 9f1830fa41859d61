#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrel::platform {

namespace {

void reset_child_signals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGCHLD}) sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void make_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The child's 0-2 from the given descriptors (-1: /dev/null), left
// blocking; e takes the errno of a copy that failed, unless already set.
void redirect_standard(const SpawnOptions& options, int& e) {
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int from[3] = {options.in_fd, options.out_fd, options.err_fd};
    // Copies first, so that a descriptor already at 0-2 is not lost.
    int copies[3];
    for (int i = 0; i < 3; ++i) copies[i] = fcntl(from[i] >= 0 ? from[i] : devnull, F_DUPFD_CLOEXEC, 3);
    for (int i = 0; i < 3 && e == 0; ++i)
        if (copies[i] < 0 || dup2(copies[i], i) < 0) e = errno ? errno : EBADF;
    for (int fd = 0; fd <= 2; ++fd) make_blocking(fd);
}

void limit_file_size(long long bytes) {
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // A write past the limit fails instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
}

// Nothing of the door's but the three descriptors reaches the program:
// not the caller's line, not its files.
void close_door_descriptors_on_exec() {
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// In the forked child: set up and run the program; when that fails, its
// errno goes to the parent through status_fd.
[[noreturn]] void exec_child(std::vector<char*>& args, const SpawnOptions& options, int status_fd) {
    int e = 0;
    if (options.own_group) setpgid(0, 0);
    if (options.dir_fd >= 0 && fchdir(options.dir_fd) != 0) e = errno;
    redirect_standard(options, e);
    if (options.file_limit > 0) limit_file_size(options.file_limit);
    close_door_descriptors_on_exec();
    if (e == 0) {
        execvp(args[0], args.data());
        e = errno;
    }
    (void)!::write(status_fd, &e, sizeof e);
    _exit(127);
}

// In the parent: true when the child reported a failed start (its errno in
// child_errno); the pipe reads end-of-file once the program has started.
bool start_failed(int status_fd, int& child_errno) {
    ssize_t got;
    do {
        got = ::read(status_fd, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    return got > 0;
}

}  // namespace

int run_shell() {
    const char* shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";
    SpawnOptions on_terminal;
    on_terminal.in_fd = 0;
    on_terminal.out_fd = 1;
    on_terminal.err_fd = 2;
    Child child = spawn({shell}, on_terminal);
    if (child.pid < 0) return -1;
    reap(child, true);
    release(child);
    return child.status;
}

Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    Child child;
    if (argv.empty()) return child;
    std::vector<std::string> words(argv);
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (auto& a : words) args.push_back(a.data());
    args.push_back(nullptr);
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return child;
    pid_t pid = fork();
    if (pid < 0) {
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return child;
    }
    if (pid == 0) {
        reset_child_signals();
        ::close(status_pipe[0]);
        exec_child(args, options, status_pipe[1]);
    }
    ::close(status_pipe[1]);
    int child_errno = 0;
    const bool failed = start_failed(status_pipe[0], child_errno);
    ::close(status_pipe[0]);
    child.pid = pid;
    if (failed) {
        reap(child, true);
        child.pid = -1;
        child.status = -1;
        errno = child_errno;
        return child;
    }
    if (options.own_group) setpgid(pid, pid);  // the parent's view too, whichever runs first
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (child.pidfd >= 0) fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
    child.group = options.own_group;
    return child;
}

bool reap(Child& child, bool wait) {
    if (child.pid <= 0) return true;
    if (child.status >= 0) return true;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(child.pid, &status, wait ? 0 : WNOHANG);
        if (r == child.pid) break;
        if (r == 0) return false;
        if (r < 0 && errno == EINTR) continue;
        child.status = 128;  // not ours to wait for any more
        return true;
    }
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

void signal_child(const Child& child, int sig) {
    if (child.pid <= 0 || child.status >= 0) return;
    if (child.group) ::kill(-child.pid, sig);
    ::kill(child.pid, sig);
}

void release(Child& child) {
    if (child.pidfd >= 0) ::close(child.pidfd);
    child.pidfd = -1;
}

double free_memory_bytes() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            kb = std::strtod(line + 13, nullptr);
            break;
        }
        if (std::strncmp(line, "MemFree:", 8) == 0 && kb < 0) kb = std::strtod(line + 8, nullptr);
    }
    std::fclose(f);
    return kb < 0 ? 0 : kb * 1024.0;
}

}  // namespace kestrel::platform
