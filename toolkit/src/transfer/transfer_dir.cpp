#include "transfer/transfer_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kestrel/failure.h"
#include "kestrel/kestrel.h"
#include "platform/batch.h"
#include "platform/private_dir.h"
#include "core/state.h"
#include "util/dos_names.h"

namespace kestrel::detail {

namespace {

constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

constexpr const char* TransferPrefix = ".kestrel-transfer-";

std::vector<std::string> (*session_files)() = nullptr;

// The toolkit's own files that hold the caller's or the door's state.
std::vector<std::string> toolkit_private_files() {
    std::vector<std::string> names{"KESTREL.ERR"};
    if (session_files)
        for (auto& name : session_files()) names.push_back(std::move(name));
    names.push_back(SB.PROGB + "NET");
    names.push_back(SB.PROGB + "BUL");
    return names;
}

}  // namespace

void set_session_files(std::vector<std::string> (*files)()) { session_files = files; }

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies all of from into to; false on a failed read or write.
bool copy_all(int from, int to) {
    for (;;) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        break;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string why_not_sent(const struct stat& st, const std::vector<std::string>& private_files) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "only its owner may read it";
    std::vector<std::string> names = toolkit_private_files();
    names.insert(names.end(), private_files.begin(), private_files.end());
    for (const auto& pattern : names) {
        if (pattern.empty()) continue;
        std::vector<std::string> matches;
        if (pattern.find_first_of("*?") != std::string::npos) {
            matches = dos_names::find_files(pattern);
        } else {
            matches.push_back(dos_names::resolve(pattern));
        }
        for (const auto& name : matches) {
            struct stat other {};
            if (::stat(name.c_str(), &other) == 0 && same_file(st, other)) return "it is the door's file " + name;
        }
    }
    return {};
}

TransferDir::TransferDir() {
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& parent : {std::string("."), std::string(tmp && *tmp ? tmp : "/tmp")}) {
        std::string pattern = parent + "/" + TransferPrefix + "XXXXXX";
        if (!mkdtemp(pattern.data())) continue;
        fd_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // Held from here on, so that a door starting meanwhile leaves it be;
        // one that found it before it was held may have removed it (no links).
        if (fd_ >= 0 && platform::hold_dir(fd_) && fstat(fd_, &st) == 0 && st.st_nlink > 0 && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0) {
            parent_ = parent;
            name_ = base_name(pattern);
            return;
        }
        ::rmdir(pattern.c_str());
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    raise_failure(fail::IllegalFunctionCall,
                  std::string("no private directory for the transfer: ") + std::strerror(errno));
}

TransferDir::~TransferDir() {
    if (watch_ >= 0) ::close(watch_);
    if (fd_ < 0) return;
    platform::empty_tree(fd_);
    ::unlinkat(AT_FDCWD, (parent_ + "/" + name_).c_str(), AT_REMOVEDIR);
    ::close(fd_);
}

void sweep_abandoned_transfer_dirs() { platform::sweep_abandoned(".", TransferPrefix); }

std::string TransferDir::provide(std::string& word, const std::vector<std::string>& private_files) {
    if (word.empty() || word[0] == '-' || word[0] == '/' || word.find("..") != std::string::npos) return {};
    std::string real = dos_names::resolve(word);
    struct stat named {};
    if (::stat(real.c_str(), &named) != 0 || S_ISDIR(named.st_mode)) return {};
    std::string copy = base_name(real);
    struct stat here {};
    if (fstatat(fd_, copy.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0) {
        word = copy;
        return {};
    }
    // Links are followed: a sysop may publish a catalogue kept elsewhere.
    int from = ::open(real.c_str(), O_RDONLY | OpenFlags);
    if (from < 0) return std::strerror(errno);
    struct stat st {};
    std::string why = fstat(from, &st) != 0 ? std::strerror(errno) : why_not_sent(st, private_files);
    if (why.empty()) {
        int to = openat(fd_, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | OpenFlags, 0644);
        if (to < 0 || !copy_all(from, to)) why = std::string("cannot copy it: ") + std::strerror(errno);
        if (to >= 0) ::close(to);
        if (why.empty()) word = copy;
    }
    ::close(from);
    return why;
}

int TransferDir::watch_fd() {
    if (watch_ >= 0) return watch_;
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0) largest(fd_, 0);
    return watch_;
}

bool TransferDir::over(long long limit) {
    if (watch_ >= 0) {
        char buf[4096];
        while (::read(watch_, buf, sizeof buf) > 0) {
        }
    }
    return largest(fd_, 0) > limit;
}

// The largest regular file under dir; watches each directory it meets.
long long TransferDir::largest(int dir, int depth) {
    if (watch_ >= 0) {
        std::string self = "/proc/self/fd/" + std::to_string(dir);
        inotify_add_watch(watch_, self.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    }
    int copy = dup(dir);
    DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0) ::close(copy);
        return 0;
    }
    rewinddir(d);
    long long most = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_size > most) most = st.st_size;
        if (S_ISDIR(st.st_mode) && depth < 3) {
            int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                most = std::max(most, largest(sub, depth + 1));
                ::close(sub);
            }
        }
    }
    closedir(d);
    return most;
}

TransferDir::Taken TransferDir::take(const std::string& name, long long limit, std::string& why) {
    std::string here = platform::name_in(fd_, base_name(name));
    int from = openat(fd_, here.c_str(), O_RDONLY | O_NOFOLLOW | OpenFlags);
    if (from < 0) return Taken::Missing;
    struct stat st {};
    if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(from);
        return Taken::Missing;
    }
    if (limit > 0 && st.st_size > limit) {
        ::close(from);
        return Taken::TooLarge;
    }
    // Whatever stands under the name goes: an old order, a planted link or FIFO.
    struct stat old {};
    if (lstat(name.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) ::unlink(name.c_str());
    int to = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | OpenFlags, 0600);
    Taken taken = Taken::Kept;
    if (to < 0) {
        why = name + ": " + std::strerror(errno);
        taken = Taken::Refused;
    } else if (fchmod(to, 0600) != 0 || !copy_all(from, to)) {
        why = name + ": " + std::strerror(errno);
        taken = Taken::Refused;
        ::unlink(name.c_str());
    }
    if (to >= 0) ::close(to);
    ::close(from);
    return taken;
}

}  // namespace kestrel::detail
