/*
 * Directories are handled through an open descriptor: names are resolved relative to it, so the
 * work stays in the same directory even if its path is renamed meanwhile. Dir owns that
 * descriptor, passes it on by move and holds -1 when it has none. Listing goes through read_names,
 * whether it starts from a Dir or from a path, and failures come back as system errors carrying
 * the name concerned.
 */
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "stat_info.h"

namespace kestrel::platform {

namespace {

constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Reads d to its end and closes it.
Result<std::vector<std::string>> read_names(DIR* d, const std::string& what) {
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int err = errno;
    closedir(d);
    if (err != 0) return system_error(err, what);
    return names;
}

}  // namespace

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Dir::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Dir> Dir::open(const std::string& path, bool follow_links) {
    const std::string name = path.empty() ? "." : path;
    // O_NOFOLLOW bears on the last component only; links earlier in the path are still followed.
    const int fd = ::open(name.c_str(), DirFlags | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return system_error(errno, name);
    return Dir(fd);
}

Result<Dir> Dir::open_dir(const std::string& name) const {
    const int fd = openat(fd_, name.c_str(), DirFlags | O_NOFOLLOW);
    if (fd < 0) return system_error(errno, name);
    return Dir(fd);
}

Result<File> Dir::open_file(const std::string& name, const OpenOptions& options) const {
    return open_file_at(fd_, name, options);
}

Result<std::vector<std::string>> Dir::names() const {
    // A fresh descriptor, because closedir closes the one given to fdopendir and fd_ must stay
    // open. It also has its own read position, so each listing starts at the first entry.
    const int own = openat(fd_, ".", DirFlags);
    if (own < 0) return system_error(errno, "directory");
    DIR* d = fdopendir(own);
    if (!d) {
        const int err = errno;
        ::close(own);
        return system_error(err, "directory");
    }
    return read_names(d, "directory");
}

Result<FileInfo> Dir::info() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return system_error(errno, "directory");
    return platform::info_of(st);
}

Result<FileInfo> Dir::info_of(const std::string& name) const {
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno, name);
    // Qualified, since the member of the same name hides the free function.
    return platform::info_of(st);
}

Status Dir::remove(const std::string& name) const {
    if (unlinkat(fd_, name.c_str(), 0) != 0) return system_error(errno, name);
    return {};
}

Status Dir::remove_dir(const std::string& name) const {
    if (unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return system_error(errno, name);
    return {};
}

Status Dir::make_dir(const std::string& name, uint32_t perms) const {
    if (mkdirat(fd_, name.c_str(), static_cast<mode_t>(perms)) != 0) return system_error(errno, name);
    return {};
}

Status Dir::sync() const {
    while (::fsync(fd_) != 0) {
        if (errno == EINTR) continue;
        // EINVAL means that this file system can't sync a directory; that counts as success.
        if (errno == EINVAL) return {};
        return system_error(errno, "directory");
    }
    return {};
}

Result<std::vector<std::string>> list_directory(const std::string& path) {
    const std::string name = path.empty() ? "." : path;
    DIR* d = opendir(name.c_str());
    if (!d) return system_error(errno, name);
    return read_names(d, name);
}

Status make_private_directory(std::string& pattern) {
    // mkdtemp replaces the closing XXXXXX in the caller's string, which then holds the real path.
    if (!mkdtemp(pattern.data())) return system_error(errno, pattern);
    return {};
}

}  // namespace kestrel::platform
