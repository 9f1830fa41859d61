// Directories: descriptors that close themselves, their names, and the
// changes made by name inside them. Nothing here follows a link below the
// directory; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace kestrel::platform {

class Dir {
public:
    Dir() = default;
    explicit Dir(int fd) : fd_(fd) {}  // takes the descriptor over
    ~Dir() { close(); }
    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    // The directory at path ("" is the working one); follow_links false
    // refuses a link as its last part.
    static Result<Dir> open(const std::string& path, bool follow_links = true);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

    Result<Dir> open_dir(const std::string& name) const;
    Result<File> open_file(const std::string& name, const OpenOptions& options) const;
    // The names in it but "." and "..", in the directory's order, read
    // through a descriptor of their own from the start.
    Result<std::vector<std::string>> names() const;
    Result<FileInfo> info() const;
    Result<FileInfo> info_of(const std::string& name) const;  // of a link itself
    Status remove(const std::string& name) const;             // anything but a directory
    Status remove_dir(const std::string& name) const;         // an empty directory
    Status make_dir(const std::string& name, uint32_t perms) const;
    Status sync() const;

private:
    int fd_ = -1;
};

// The names in the directory at path, as Dir::names gives them.
Result<std::vector<std::string>> list_directory(const std::string& path);

// Makes a directory of the effective user's, mode 0700, from pattern, a path
// ending in XXXXXX that becomes its name.
Status make_private_directory(std::string& pattern);

}  // namespace kestrel::platform
