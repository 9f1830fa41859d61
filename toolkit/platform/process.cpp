#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "clock.h"
#include "line_relay.h"
#include "wait.h"

namespace kestrel::platform {

namespace {

// The exit status of a child, or 128 + the signal that ended it.
int wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Waits for the child while the relay moves its bytes. The child's pidfd
// wakes the wait when it ends; a system without pidfds looks every 0.1 s.
int wait_child_relaying(pid_t pid, LineRelay& relay) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    auto ended = [&](const std::vector<pollfd>& fds) {
        if (pidfd >= 0) return fds[0].revents != 0;
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    for (;;) {
        std::vector<pollfd> fds;
        if (pidfd >= 0) fds.push_back(pollfd{pidfd, POLLIN, 0});
        relay.watch(fds);
        wait_for(fds, pidfd >= 0 ? NoDeadline : clock().now() + 0.1);
        relay.serve(fds);
        if (ended(fds)) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    relay.finish();
    return wait_child(pid);
}

void reset_child_signals() {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP, SIGCHLD}) sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void make_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Forks; the child runs prepare() and execs argv. Returns the program's exit
// status, or -1 when it could not be started. A pipe that exec closes tells
// the two apart, so a program's own status 127 is no failed start.
int spawn_and_wait(char* const* argv, bool search_path, const std::function<bool()>& prepare,
                   LineRelay* relay = nullptr) {
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return -1;
    }
    if (pid == 0) {
        reset_child_signals();
        ::close(status_pipe[0]);
        if (prepare()) {
            if (search_path) {
                execvp(argv[0], argv);
            } else {
                execv(argv[0], argv);
            }
        }
        int e = errno;
        (void)!::write(status_pipe[1], &e, sizeof e);
        _exit(127);
    }
    ::close(status_pipe[1]);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(status_pipe[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    int status = relay && got <= 0 ? wait_child_relaying(pid, *relay) : wait_child(pid);
    return got > 0 ? -1 : status;
}

}  // namespace

int run_shell() {
    const char* shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";
    std::string path = shell;
    char* argv[] = {path.data(), nullptr};
    return spawn_and_wait(argv, false, [] {
        for (int fd = 0; fd <= 2; ++fd) make_blocking(fd);
        return true;
    });
}

int run_on_line(const std::vector<std::string>& argv, int in_fd, int out_fd, const std::string& dir,
                LineRelay* relay) {
    if (argv.empty()) return -1;
    std::vector<std::string> words(argv);
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (auto& a : words) args.push_back(a.data());
    args.push_back(nullptr);
    return spawn_and_wait(args.data(), true, [&] {
        if (!dir.empty() && chdir(dir.c_str()) != 0) return false;
        int in = dup(in_fd);
        int out = dup(out_fd);
        dup2(in, 0);
        dup2(out, 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        for (int extra : {in, out, devnull})
            if (extra > 2) ::close(extra);
        make_blocking(0);
        make_blocking(1);
        return true;
    }, relay);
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
