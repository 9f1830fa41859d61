// kestrel-dsz: takes the place of DSZ in a door's transfer batch files and
// runs the matching lrzsz program on standard input and output (the caller's
// line). Exits 0 when the transfer worked, non-zero otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dsz_plan.h"
#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

// How long the caller may stay silent after the program's closing bytes
// before the adapter answers in its place.
constexpr double LastWordWait = 1.0;

volatile sig_atomic_t stopping = 0;
void on_signal(int) { stopping = 1; }

std::vector<char*> c_args(std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

// Starts argv in dir with standard input and output on io (-1: this
// program's own); returns its pid, -1 when fork fails.
pid_t start_in(std::vector<std::string> argv, const std::string& dir, int io) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGPIPE}) signal(sig, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (io >= 0 && (dup2(io, 0) < 0 || dup2(io, 1) < 0)) _exit(126);
    auto args = c_args(argv);
    execvp(args[0], args.data());
    std::fprintf(stderr, "kestrel-dsz: cannot run %s\n", args[0]);
    _exit(127);
}

// True once pid has ended, with its exit status (128 + signal when killed).
bool ended(pid_t pid, bool wait, int& status) {
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, wait ? 0 : WNOHANG);
        if (r == 0) return false;
        if (r == pid) break;
        if (errno == EINTR) continue;
        status = 1;
        return true;
    }
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The program between this program's standard input and output and a socket
// pair, so that the caller's lost last word can be given to it.
int run_with_last_word(std::vector<std::string> argv, const std::string& dir, const dsz::LastWord& word) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    pid_t pid = start_in(std::move(argv), dir, sv[1]);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        return 1;
    }
    char heard = 0;        // the caller's last byte
    std::string said;      // the program's output since then (its start)
    std::size_t more = 0;  // and how much of it is not in said
    std::string held;      // closing bytes (or their start) not yet passed on
    double pass_at = -1;   // when the held closing bytes go out
    double cued_at = -1;   // when they went out
    bool caller_open = true;
    int status = 1;
    auto pass_held = [&] {
        write_all(1, held.data(), held.size());
        held.clear();
        pass_at = -1;
    };
    while (!ended(pid, false, status)) {
        if (stopping) kill(pid, SIGTERM);
        const double t = kestrel::platform::clock().now();
        if (pass_at >= 0 && t >= pass_at) {
            pass_held();
            cued_at = t;
        }
        if (cued_at >= 0 && t >= cued_at + LastWordWait) {
            write_all(sv[0], word.answer, std::strlen(word.answer));
            cued_at = -1;
        }
        pollfd fds[2] = {{sv[0], POLLIN, 0}, {0, static_cast<short>(caller_open ? POLLIN : 0), 0}};
        double next = t + 0.2;  // also how soon a program that ended is seen
        if (pass_at >= 0) next = std::min(next, pass_at);
        if (cued_at >= 0) next = std::min(next, cued_at + LastWordWait);
        if (poll(fds, 2, static_cast<int>((next - t) * 1000) + 1) < 0) continue;
        char buf[16384];
        if (fds[0].revents) {
            ssize_t n = ::read(sv[0], buf, sizeof buf);
            if (n > 0) {
                const std::size_t got = static_cast<std::size_t>(n);
                const std::size_t room = said.size() < 256 ? 256 - said.size() : 0;
                said.append(buf, std::min(room, got));
                more += got - std::min(room, got);
                cued_at = -1;
                if (word.hold > 0 && more == 0 && dsz::may_be_cue(word, heard, said)) {
                    held.append(buf, got);
                    if (dsz::cued(word, heard, said)) pass_at = kestrel::platform::clock().now() + word.hold;
                } else {
                    pass_held();
                    write_all(1, buf, got);
                    if (more == 0 && dsz::cued(word, heard, said)) cued_at = kestrel::platform::clock().now();
                }
            }
        }
        if (fds[1].revents) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n > 0) {
                pass_held();
                heard = buf[n - 1];
                cued_at = -1;
                said.clear();
                more = 0;
                write_all(sv[0], buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                caller_open = false;
                shutdown(sv[0], SHUT_WR);
            }
        }
    }
    pass_held();
    // What the program said last still goes out.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    char buf[16384];
    for (ssize_t n; (n = ::read(sv[0], buf, sizeof buf)) > 0;) write_all(1, buf, static_cast<std::size_t>(n));
    ::close(sv[0]);
    return status;
}

// Runs the plan's program in dir and returns its exit status.
int run_in(const dsz::Plan& plan, const std::string& dir) {
    if (plan.last_word) return run_with_last_word(plan.argv, dir, *plan.last_word);
    pid_t pid = start_in(plan.argv, dir, -1);
    int status = 1;
    if (pid > 0) ended(pid, true, status);
    return status;
}

// The one ordinary file received into dir, empty when there is not exactly one.
fs::path received_file(const fs::path& dir) {
    fs::path found;
    std::error_code ec;
    int count = 0;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) return {};
        if (it->is_regular_file(ec)) {
            found = it->path();
            ++count;
        }
    }
    return count == 1 ? found : fs::path{};
}

// The received file's bytes in a new file of ours under the target name
// (0600, whatever mode the sender gave it); an empty text when it worked.
std::string keep(const fs::path& got, const std::string& target) {
    int from = ::open(got.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return std::strerror(errno);
    struct stat old {};
    if (lstat(target.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) ::unlink(target.c_str());
    int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    std::string why;
    if (to < 0 || fchmod(to, 0600) != 0) why = std::strerror(errno);
    char buf[65536];
    while (why.empty()) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !write_all(to, buf, static_cast<std::size_t>(n)))) why = std::strerror(errno);
        if (n == 0) break;
    }
    if (to >= 0) ::close(to);
    if (!why.empty() && to >= 0) ::unlink(target.c_str());
    ::close(from);
    return why;
}

// Receives into a fresh directory beside the target; the one file that
// arrived becomes the target.
int receive(const dsz::Plan& plan) {
    fs::path target(plan.target);
    fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (parent / ".kestrel-dsz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("kestrel-dsz: temporary directory");
        return 1;
    }
    fs::path dir(pattern);
    // A hang-up or stop ends the transfer program; the directory still goes.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
    int status = run_in(plan, dir.string());
    fs::path got = received_file(dir);
    int result = 1;
    if (status != 0) {
        std::fprintf(stderr, "kestrel-dsz: the transfer failed (status %d)\n", status);
    } else if (got.empty()) {
        std::fprintf(stderr, "kestrel-dsz: not one file received\n");
    } else if (std::string why = keep(got, plan.target); !why.empty()) {
        std::fprintf(stderr, "kestrel-dsz: cannot keep %s: %s\n", plan.target.c_str(), why.c_str());
    } else {
        result = 0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace

constexpr char help_text[] = "kestrel-dsz (KESTREL " KESTREL_VERSION
                             "): takes the place of DSZ in a door's transfer batch\n"
                             "files and runs the matching lrzsz program on standard input and output.\n"
                             "\n"
                             "Usage: kestrel-dsz [SETTING...] sz|sx|sb [-k] [-g] FILE\n"
                             "       kestrel-dsz [SETTING...] rz|rx|rb [-k] [-g] FILE\n"
                             "       kestrel-dsz --help | --version\n"
                             "\n"
                             "DSZ's settings words (handshake both, pr1, pB4096, z) are skipped. A received\n"
                             "file arrives in a fresh directory; its bytes become FILE, a new file readable\n"
                             "by its owner alone. Exit status 0 when the transfer worked.\n"
                             "\n"
                             "The door puts it on the caller's line, in whatever form the door's --line or\n"
                             "KESTREL_COM1 gives: a device (/dev/ttyS0), stdio, fd:N or tcp:HOST:PORT, with\n"
                             "telnet: in front of stdio, fd:N or tcp:HOST:PORT through its telnet layer.\n";

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
        std::fputs(args[0] == "--version" ? "kestrel-dsz (KESTREL " KESTREL_VERSION ")\n" : help_text, stdout);
        return 0;
    }
    // A caller gone is a failed write, not the end of this program.
    signal(SIGPIPE, SIG_IGN);
    dsz::Plan plan = dsz::plan_for(args);
    if (!plan.error.empty()) {
        std::fprintf(stderr, "kestrel-dsz: %s\n", plan.error.c_str());
        return 2;
    }
    if (plan.receive) return receive(plan);
    if (plan.last_word) return run_in(plan, ".");
    auto cargs = c_args(plan.argv);
    execvp(cargs[0], cargs.data());
    std::fprintf(stderr, "kestrel-dsz: cannot run %s\n", cargs[0]);
    return 127;
}
