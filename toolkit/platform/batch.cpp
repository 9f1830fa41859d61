/*
 * Runs the lines of a batch file in order until a program cannot be started or does not end by
 * exiting. Each line is split into words for Interpreter::command, which deals with remarks, IF
 * and DEL itself and passes other verbs to program(); IF hands the words after its condition back
 * to command(). Programs run through run_relayed, and their outcomes gather in one BatchResult.
 * name_in lets file names match directory entries whatever their case.
 */
#include "platform/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace kestrel::platform {

namespace {

using Words = std::vector<std::string>;

// There is no quoting. Runs of blanks yield no empty words, which is why callers may look at a
// word's first character unchecked.
Words split(const std::string& line) {
    Words words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Interpreter {
public:
    explicit Interpreter(const BatchContext& ctx) : ctx_(ctx) {}

    // Runs one command; false once the batch must stop.
    bool command(Words words) {
        if (words.empty()) return true;
        // "@ECHO" loses one character, while in "@ ECHO" the whole first word goes.
        if (words[0][0] == '@') {
            words[0].erase(0, 1);
            if (words[0].empty()) words.erase(words.begin());
            if (words.empty()) return true;
        }
        std::string verb = upper(words[0]);
        if (verb == "REM" || verb.rfind("::", 0) == 0 || verb == "ECHO" || verb.rfind("ECHO.", 0) == 0) return true;
        if (verb == "IF") return if_command(Words(words.begin() + 1, words.end()));
        if (verb == "DEL" || verb == "ERASE") {
            // Names are taken literally, without wildcards, and a failed removal does not stop the
            // batch.
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string& name = words[i];
                // Switches such as /Q; only names in the directory itself.
                if (name[0] == '/' || name.find('/') != std::string::npos) continue;
                (void)::unlinkat(dir(), name_in(ctx_.dir_fd, name).c_str(), 0);
            }
            return true;
        }
        return program(words);
    }

    const BatchResult& result() const { return result_; }

private:
    // A negative dir_fd stands for the current directory.
    int dir() const { return ctx_.dir_fd >= 0 ? ctx_.dir_fd : AT_FDCWD; }

    bool if_command(Words words) {
        bool negate = false;
        if (!words.empty() && upper(words[0]) == "NOT") {
            negate = true;
            words.erase(words.begin());
        }
        // Only the EXIST condition is known; any other IF does nothing.
        if (words.size() < 3 || upper(words[0]) != "EXIST") return true;
        struct stat st {};
        // Symbolic links are followed and only regular files count, so a directory of that name
        // does not exist for IF.
        bool exists = fstatat(dir(), name_in(ctx_.dir_fd, words[1]).c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
        // Equal values mean the condition failed, as with NOT and a file that is there; the batch
        // goes on with the next line.
        if (exists == negate) return true;
        // The rest is a full command, so IFs may nest, and a stop inside it reaches run_batch.
        return command(Words(words.begin() + 2, words.end()));
    }

    bool program(const Words& words) {
        Words argv = ctx_.program ? ctx_.program(words[0]) : Words{words[0]};
        if (argv.empty()) return not_started(words[0]);
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string word = words[i];
            if (ctx_.argument) ctx_.argument(word);
            // Arguments are matched after the argument hook has had its chance to change them; one
            // that fits no entry passes unchanged.
            argv.push_back(name_in(ctx_.dir_fd, word));
        }
        // A copy per program keeps one program's words out of the next run.
        RelayRun run = ctx_.relay;
        run.argv = std::move(argv);
        run.spawn.dir_fd = ctx_.dir_fd;
        RelayResult got = run_relayed(run);
        if (got.end == RelayEnd::NotStarted) return not_started(words[0]);
        // Status and end describe the latest program, while the byte counts add up over the batch.
        // A nonzero exit status does not stop it; only an end other than Exited does.
        result_.status = got.status;
        result_.end = got.end;
        result_.from_caller += got.from_caller;
        result_.to_caller += got.to_caller;
        return got.end == RelayEnd::Exited;
    }

    // Returns false so that callers can pass the stop straight on. The status of an earlier
    // program stays in the result.
    bool not_started(const std::string& name) {
        result_.started = false;
        result_.program = name;
        result_.end = RelayEnd::NotStarted;
        return false;
    }

    const BatchContext& ctx_;
    BatchResult result_;
};

}  // namespace

BatchResult run_batch(const std::vector<std::string>& lines, const BatchContext& ctx) {
    Interpreter interpreter(ctx);
    for (const auto& line : lines) {
        if (!interpreter.command(split(line))) break;
    }
    return interpreter.result();
}

std::string name_in(int dir_fd, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return name;
    const int at = dir_fd >= 0 ? dir_fd : AT_FDCWD;
    struct stat st {};
    // An exact spelling wins over other cases. The link itself is examined, so a dangling one
    // counts too.
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    // closedir() will close the descriptor it was given, so the scan opens its own and leaves
    // dir_fd to the caller.
    int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return name;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return name;
    }
    std::string found = name;
    // If several entries differ only in case, the first one readdir returns is taken.
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::string own_directory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length must come from n.
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kestrel::platform
