#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "process.h"

namespace kestrel::platform {

namespace {

using Words = std::vector<std::string>;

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

    // Runs one command; false once a program could not be started.
    bool command(Words words) {
        if (words.empty()) return true;
        if (words[0][0] == '@') {
            words[0].erase(0, 1);
            if (words[0].empty()) words.erase(words.begin());
            if (words.empty()) return true;
        }
        std::string verb = upper(words[0]);
        if (verb == "REM" || verb.rfind("::", 0) == 0 || verb == "ECHO" || verb.rfind("ECHO.", 0) == 0) return true;
        if (verb == "IF") return if_command(Words(words.begin() + 1, words.end()));
        if (verb == "DEL" || verb == "ERASE") {
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (words[i][0] == '/') continue;  // switches such as /Q
                (void)::unlink(path_of(words[i]).c_str());
            }
            return true;
        }
        return program(words);
    }

    const BatchResult& result() const { return result_; }

private:
    bool if_command(Words words) {
        bool negate = false;
        if (!words.empty() && upper(words[0]) == "NOT") {
            negate = true;
            words.erase(words.begin());
        }
        // Only the EXIST condition is known; any other IF does nothing.
        if (words.size() < 3 || upper(words[0]) != "EXIST") return true;
        struct stat st{};
        bool exists = ::stat(path_of(words[1]).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (exists == negate) return true;
        return command(Words(words.begin() + 2, words.end()));
    }

    bool program(const Words& words) {
        Words argv = ctx_.program ? ctx_.program(words[0]) : Words{words[0]};
        if (!argv.empty()) {
            argv.insert(argv.end(), words.begin() + 1, words.end());
            // The program shares the line's open file descriptions and may make
            // them blocking; the door's own modes come back afterwards.
            int in_flags = ::fcntl(ctx_.in_fd, F_GETFL);
            int out_flags = ::fcntl(ctx_.out_fd, F_GETFL);
            int status = run_on_line(argv, ctx_.in_fd, ctx_.out_fd, ctx_.dir, ctx_.relay);
            if (in_flags >= 0) ::fcntl(ctx_.in_fd, F_SETFL, in_flags);
            if (out_flags >= 0) ::fcntl(ctx_.out_fd, F_SETFL, out_flags);
            if (status >= 0) {
                result_.status = status;
                return true;
            }
        }
        result_.started = false;
        result_.program = words[0];
        return false;
    }

    std::string path_of(const std::string& name) const {
        std::string path = name;
        if (!ctx_.dir.empty() && !name.empty() && name[0] != '/') path = ctx_.dir + "/" + name;
        return ctx_.resolve ? ctx_.resolve(path) : path;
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

std::string own_directory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kestrel::platform
