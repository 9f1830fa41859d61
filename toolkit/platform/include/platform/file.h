// Files: descriptors that close themselves, and what the system says of a
// file. An open never waits on a FIFO and never takes a terminal; nothing
// here throws, every outcome is a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrel::platform {

enum class FileType : uint8_t { Regular, Directory, Link, Fifo, Socket, Device, Other };

struct FileInfo {
    FileType type = FileType::Other;
    uint32_t mode = 0;  // the permission bits, set-id and sticky bits (07777)
    uint32_t uid = 0;
    uint64_t links = 0;
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_ns = 0;  // stamps on the time of day
    int64_t changed_ns = 0;
    bool regular() const { return type == FileType::Regular; }
    bool directory() const { return type == FileType::Directory; }
    bool same_file(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};

struct OpenOptions {
    enum class Access : uint8_t { Read, Write, ReadWrite };
    Access access = Access::Read;
    bool create = false;     // made with perms when absent
    bool exclusive = false;  // with create: fails when the name exists
    bool truncate = false;   // emptied, after the checks below have passed
    bool append = false;
    bool follow_links = true;   // false: a link as the last part of the name is refused
    bool regular_only = false;  // anything but a regular file is refused
    bool own_only = false;      // and one not of the effective user, or with more than one name
    uint32_t perms = 0644;      // for a file made, less the umask
};

enum class LockKind : uint8_t { Shared, Exclusive };

class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}  // takes the descriptor over
    ~File() { close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();
    int release();  // the descriptor, no longer closed by this File

    // What fstat said when the file was opened by open_file or Dir::open_file.
    const FileInfo& info_when_opened() const { return opened_; }
    Result<FileInfo> info() const;
    bool read_only() const;

    // Reads up to len bytes; 0 at the end.
    Result<std::size_t> read(char* data, std::size_t len) const;
    // Reads at offset until len bytes or the end; returns how many.
    Result<std::size_t> read_at(char* data, std::size_t len, int64_t offset) const;
    // Writes up to len bytes once; returns how many were taken.
    Result<std::size_t> write_some(const char* data, std::size_t len) const;
    // Writes all of bytes; a write that takes nothing, or fails part-way, is
    // an error (ENOSPC when the system gave none).
    Status write_all(std::string_view bytes) const;
    Status write_all_at(std::string_view bytes, int64_t offset) const;
    // Puts the file on the disk; data_only leaves the times. A file that
    // cannot be synced (EINVAL: nothing behind it to sync) counts as synced.
    Status sync(bool data_only = false) const;
    Status truncate(int64_t length) const;
    Status set_mode(uint32_t mode) const;
    // A lock of the open file description on len bytes from start (0 and 0:
    // the whole file): true when taken, false when another holds a
    // conflicting one.
    Result<bool> try_lock(LockKind kind, long start = 0, long len = 0) const;
    // Lets go of every lock this open file holds.
    Status unlock() const;
    // The same lock, waited for in the kernel until the steady clock reads
    // until: true when taken, false when still held at the deadline.
    Result<bool> wait_lock(LockKind kind, double until, long start = 0, long len = 0) const;

private:
    friend Result<File> open_file_at(int dir_fd, const std::string& name, const OpenOptions& options);
    int fd_ = -1;
    FileInfo opened_{};
};

// Opens path by options. A FIFO no one writes or reads does not hold it up:
// it is refused when regular_only asks, else left non-blocking. A file is
// made afresh when another removed it between its creation and the look at it.
Result<File> open_file(const std::string& path, const OpenOptions& options);
// The same, for a name in the directory dir_fd.
Result<File> open_file_at(int dir_fd, const std::string& name, const OpenOptions& options);

// Why info is not a regular file of the effective user with one name, as a
// Refused error; success when it is.
Status check_own_regular(const FileInfo& info);

// What the system says of path: through links, or of a link itself.
Result<FileInfo> path_info(const std::string& path);
Result<FileInfo> link_info(const std::string& path);
// True when nothing at all (not even a dangling link) has the name.
bool path_absent(const std::string& path);
Status remove_file(const std::string& path);
Status remove_directory(const std::string& path);
// Removes path when it is still the file that info was taken of. Safe in a
// signal handler.
void remove_if_same(const char* path, uint64_t device, uint64_t inode);
bool is_executable(const std::string& path);

// Copies what is left of from to the end of to.
Status copy_file(const File& from, const File& to);

// Writes all of bytes to the descriptor, a standard stream; false when it
// would not take them.
bool write_to(int fd, std::string_view bytes);
bool is_terminal(int fd);

uint32_t own_uid();
int process_id();                 // safe in a signal handler
std::string working_directory();  // empty when it cannot be told
// The system's time of day in nanoseconds, as it stamps files.
int64_t system_time_ns();

// errno as an Error of what.
Error system_error(int number, std::string what);
// True for EAGAIN: a non-blocking descriptor had nothing, or no room.
bool would_block(const Error& error);

}  // namespace kestrel::platform
