// kestrel-dsz: takes the place of DSZ in a door's transfer batch files and
// runs the matching lrzsz program on standard input and output (the caller's
// line). Exits 0 when the transfer worked, non-zero otherwise.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dsz_plan.h"

namespace fs = std::filesystem;

namespace {

void on_signal(int) {}

std::vector<char*> c_args(std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

// Runs argv in dir and returns its exit status (128 + signal when killed).
int run_in(std::vector<std::string> argv, const std::string& dir) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(126);
        auto args = c_args(argv);
        execvp(args[0], args.data());
        std::fprintf(stderr, "kestrel-dsz: cannot run %s\n", args[0]);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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

// Receives into a fresh directory beside the target and moves the one file
// that arrived to the target name.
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
    signal(SIGHUP, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    int status = run_in(plan.argv, dir.string());
    fs::path got = received_file(dir);
    int result = 1;
    std::error_code ec;
    if (!got.empty()) {
        fs::rename(got, target, ec);
        if (ec) {
            std::fprintf(stderr, "kestrel-dsz: cannot move the file to %s: %s\n", plan.target.c_str(),
                         ec.message().c_str());
        } else {
            result = 0;
        }
    } else {
        std::fprintf(stderr, "kestrel-dsz: no file received (status %d)\n", status);
    }
    fs::remove_all(dir, ec);
    return result;
}

}  // namespace

constexpr char help_text[] =
    "kestrel-dsz (KESTREL " KESTREL_VERSION "): takes the place of DSZ in a door's transfer batch\n"
    "files and runs the matching lrzsz program on standard input and output.\n"
    "\n"
    "Usage: kestrel-dsz [SETTING...] sz|sx|sb [-k] [-g] FILE\n"
    "       kestrel-dsz [SETTING...] rz|rx|rb [-k] [-g] FILE\n"
    "       kestrel-dsz --help | --version\n"
    "\n"
    "DSZ's settings words (handshake both, pr1, pB4096, z) are skipped. A received\n"
    "file arrives in a fresh directory and is moved to FILE. Exit status 0 when\n"
    "the transfer worked.\n";

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
        std::fputs(args[0] == "--version" ? "kestrel-dsz (KESTREL " KESTREL_VERSION ")\n" : help_text, stdout);
        return 0;
    }
    dsz::Plan plan = dsz::plan_for(args);
    if (!plan.error.empty()) {
        std::fprintf(stderr, "kestrel-dsz: %s\n", plan.error.c_str());
        return 2;
    }
    if (plan.receive) return receive(plan);
    auto cargs = c_args(plan.argv);
    execvp(cargs[0], cargs.data());
    std::fprintf(stderr, "kestrel-dsz: cannot run %s\n", cargs[0]);
    return 127;
}
