/*
 * Files are opened, checked, read, written, locked and copied through descriptors, with failures
 * returned as values instead of thrown. Paths and directory-relative names both end in
 * open_file_at, which opens without blocking, judges the descriptor it got and only then empties
 * the file if asked. Transfers and syncs repeat calls that a signal interrupted, while a
 * descriptor that would block gives an error that would_block recognises. Errors are of two kinds:
 * System carries errno and its text, Refused tells which check the file failed.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/wait.h"
#include "stat_info.h"

namespace kestrel::platform {

namespace {

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileType type_of(mode_t mode) {
    if (S_ISREG(mode)) return FileType::Regular;
    if (S_ISDIR(mode)) return FileType::Directory;
    if (S_ISLNK(mode)) return FileType::Link;
    if (S_ISFIFO(mode)) return FileType::Fifo;
    if (S_ISSOCK(mode)) return FileType::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::Device;
    return FileType::Other;
}

}  // namespace

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.type = type_of(st.st_mode);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the type: 0100644
    // becomes 0644.
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    info.uid = st.st_uid;
    info.links = st.st_nlink;
    info.size = st.st_size;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.modified_ns = ns(st.st_mtim);
    info.changed_ns = ns(st.st_ctim);
    return info;
}

namespace {

Error refused(std::string why, int number) { return Error{Error::Kind::Refused, std::move(why), number}; }

// Exclusive counts only together with create, and own_only forbids a link at the last component
// even when follow_links is set. O_NONBLOCK keeps the open from hanging on a FIFO without a
// partner, and O_NOCTTY keeps a terminal from becoming the controlling one.
int flags_of(const OpenOptions& o) {
    int flags = o.access == OpenOptions::Access::Read    ? O_RDONLY
                : o.access == OpenOptions::Access::Write ? O_WRONLY
                                                         : O_RDWR;
    if (o.create) flags |= O_CREAT;
    if (o.create && o.exclusive) flags |= O_EXCL;
    if (o.append) flags |= O_APPEND;
    if (!o.follow_links || o.own_only) flags |= O_NOFOLLOW;
    return flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

}  // namespace

Error system_error(int number, std::string what) {
    return Error{Error::Kind::System, std::move(what) + ": " + std::strerror(number), number};
}

bool would_block(const Error& error) {
    return error.kind == Error::Kind::System && (error.number == EAGAIN || error.number == EWOULDBLOCK);
}

// The source is left with -1, so only one File closes the descriptor; its opened_ is copied and
// stays readable there.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), opened_(other.opened_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        opened_ = other.opened_;
    }
    return *this;
}

void File::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Ownership passes to the caller, who must now close the descriptor.
int File::release() { return std::exchange(fd_, -1); }

Result<FileInfo> File::info() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return system_error(errno, "fstat");
    return info_of(st);
}

// If fcntl fails, its -1 has both access bits set, which differs from O_RDONLY, so the answer is
// false.
bool File::read_only() const { return (fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY; }

// One successful read may bring fewer bytes than asked for; 0 for a non-zero len means the end of
// the file.
Result<std::size_t> File::read(char* data, std::size_t len) const {
    for (;;) {
        const ssize_t n = ::read(fd_, data, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return system_error(errno, "read");
    }
}

Result<std::size_t> File::read_at(char* data, std::size_t len, int64_t offset) const {
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd_, data + done, len - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno, "read");
        // A count below len therefore means the end of the file: 100 bytes asked for at offset 950
        // of a 1000-byte file give 50, then 0, and 50 is returned.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<std::size_t> File::write_some(const char* data, std::size_t len) const {
    for (;;) {
        const ssize_t n = ::write(fd_, data, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return system_error(errno, "write");
    }
}

Status File::write_all(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error is reported as a full disk; repeating it
        // could loop forever. Bytes written before a failure stay in the file.
        if (n <= 0) return system_error(n < 0 ? errno : ENOSPC, "write");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The file position is neither used nor moved. On Linux a descriptor opened for append writes at
// the end whatever the offset.
Status File::write_all_at(std::string_view bytes, int64_t offset) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return system_error(n < 0 ? errno : ENOSPC, "write");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status File::sync(bool data_only) const {
    while ((data_only ? ::fdatasync(fd_) : ::fsync(fd_)) != 0) {
        if (errno == EINTR) continue;
        // The descriptor is of a kind that can't be synced, such as a pipe, and this counts as
        // success.
        if (errno == EINVAL) return {};
        return system_error(errno, "fsync");
    }
    return {};
}

Status File::truncate(int64_t length) const {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return system_error(errno, "ftruncate");
    return {};
}

Status File::set_mode(uint32_t mode) const {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return system_error(errno, "fchmod");
    return {};
}

namespace {

short lock_type(LockKind kind) { return kind == LockKind::Shared ? F_RDLCK : F_WRLCK; }

// These locks belong to the open file description, not to the process: two separate opens in one
// process can exclude each other, and closing one doesn't drop the other's lock. The zeroed struct
// matters, as the kernel requires l_pid to be 0 for this command. A len of 0 reaches to the end of
// the file, however far it grows.
int set_lock(int fd, short type, long start, long len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

}  // namespace

Result<bool> File::try_lock(LockKind kind, long start, long len) const {
    const int err = set_lock(fd_, lock_type(kind), start, len);
    if (err == 0) return true;
    // Both numbers mean that someone else holds a conflicting lock, which is an answer and not an
    // error.
    if (err == EAGAIN || err == EACCES) return false;
    return system_error(err, "lock");
}

Status File::unlock() const {
    // Start 0 and length 0 cover the whole file, so every range locked through this description is
    // released.
    const int err = set_lock(fd_, F_UNLCK, 0, 0);
    if (err != 0) return system_error(err, "unlock");
    return {};
}

Result<bool> File::wait_lock(LockKind kind, double until, long start, long len) const {
    const int err = platform::wait_lock(fd_, lock_type(kind), start, len, until);
    if (err == 0) return true;
    // The wait can also give EAGAIN before the deadline, after another signal or when no timer
    // could be had, so a caller that wants the full time must look at the clock and call again.
    if (err == EAGAIN) return false;
    return system_error(err, "lock");
}

Status check_own_regular(const FileInfo& info) {
    if (!info.regular()) return refused("not a regular file", 0);
    const uint32_t own = own_uid();
    if (info.uid != own)
        return refused("it belongs to uid " + std::to_string(info.uid) + ", not to the door's user (uid " +
                           std::to_string(own) + ")",
                       EPERM);
    // Another count means that the file has a second name elsewhere or, at 0, none at all any
    // more.
    if (info.links != 1) return refused("it has " + std::to_string(info.links) + " links", EMLINK);
    return {};
}

Result<File> open_file(const std::string& path, const OpenOptions& options) {
    return open_file_at(AT_FDCWD, path, options);
}

Result<File> open_file_at(int dir_fd, const std::string& name, const OpenOptions& options) {
    const int flags = flags_of(options);
    const bool checked = options.regular_only || options.own_only;
    // With checks asked for, O_TRUNC must stay out of the open: it would empty a file that is then
    // refused.
    const bool truncate_now = options.truncate && !checked;
    File file;
    struct stat st {};
    // Another process may unlink the file between the open and the fstat, leaving a descriptor
    // with no name. With create set, the open is repeated to make a new file, four opens at most
    // (tries 3 down to 0); the last result is kept even if it has no links.
    for (int tries = 3;; --tries) {
        const int fd = openat(dir_fd, name.c_str(), flags | (truncate_now ? O_TRUNC : 0),
                              static_cast<mode_t>(options.perms));
        if (fd < 0) {
            const int err = errno;
            if (err == ELOOP && (flags & O_NOFOLLOW)) return refused("it is a symbolic link", ELOOP);
            // A FIFO that nobody reads.
            if (err == ENXIO && checked && fstatat(dir_fd, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
                return refused("not a regular file", ENXIO);
            return system_error(err, name);
        }
        file.fd_ = fd;
        if (fstat(fd, &st) != 0) return system_error(errno, name);
        if (st.st_nlink != 0 || !options.create || tries == 0) break;
        file.close();
    }
    // Taken before a postponed truncation, so after a checked open with truncate the recorded size
    // is still the old one.
    file.opened_ = info_of(st);
    if (checked) {
        // The checks use what fstat said of the open descriptor, so exchanging the name afterwards
        // can't change which file was judged.
        if (file.opened_.directory()) return refused("is a directory", EISDIR);
        if (!file.opened_.regular()) return refused("not a regular file", 0);
        if (options.own_only)
            if (Status own = check_own_regular(file.opened_); !own.ok()) return own.error();
    }
    if (file.opened_.regular()) {
        // Nothing of a regular file waits; the flag only guarded the open.
        const int now = fcntl(file.fd_, F_GETFL);
        // Other types, such as FIFOs and terminals, keep O_NONBLOCK, and their reads and writes
        // can report that they would block.
        if (now >= 0 && (now & O_NONBLOCK)) (void)fcntl(file.fd_, F_SETFL, now & ~O_NONBLOCK);
    }
    if (options.truncate && checked)
        if (Status emptied = file.truncate(0); !emptied.ok()) return system_error(emptied.error().number, name);
    return file;
}

namespace {

Result<FileInfo> stat_path(const std::string& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return system_error(errno, path);
    return info_of(st);
}

}  // namespace

Result<FileInfo> path_info(const std::string& path) { return stat_path(path, true); }

Result<FileInfo> link_info(const std::string& path) { return stat_path(path, false); }

// True only when the name itself doesn't exist. A dangling link counts as present, and so does a
// path that can't be examined, for instance for lack of permission.
bool path_absent(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return system_error(errno, path);
    return {};
}

Status remove_directory(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return system_error(errno, path);
    return {};
}

// The caller passes the identity it remembers, and a different file now under that name is left
// alone. lstat compares a link as itself, not its target.
void remove_if_same(const char* path, uint64_t device, uint64_t inode) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path);
}

bool is_executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Copies from the current position of one file to that of the other. With null offsets the kernel
// moves both positions, so the loop below can go on where copy_file_range stopped.
Status copy_file(const File& from, const File& to) {
    for (;;) {
        const ssize_t n = copy_file_range(from.fd(), nullptr, to.fd(), nullptr, 1 << 20, 0);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        // These four say that the kernel can't copy between this pair of files; reading and
        // writing may still work. Other errors are final.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return system_error(errno, "copy");
        break;
    }
    char buf[65536];
    for (;;) {
        const Result<std::size_t> n = from.read(buf, sizeof buf);
        if (!n.ok()) return n.error();
        if (*n == 0) return {};
        if (Status wrote = to.write_all(std::string_view(buf, *n)); !wrote.ok()) return wrote;
    }
}

// For a bare descriptor the caller owns. False can follow a partial write, and a full non-blocking
// descriptor gives false too instead of waiting.
bool write_to(int fd, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_terminal(int fd) { return isatty(fd) != 0; }

uint32_t own_uid() { return geteuid(); }

int process_id() { return getpid(); }

std::string working_directory() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    return cwd;
}

// Wall-clock time since 1970, comparable with modified_ns and changed_ns; it can jump when the
// system clock is set.
int64_t system_time_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return ns(t);
}

}  // namespace kestrel::platform
