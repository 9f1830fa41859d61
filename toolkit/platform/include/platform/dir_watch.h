// Watches on directories (inotify): which names came and went, and which
// files were written, read without waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::platform {

class DirWatch {
public:
    enum Event : uint32_t {
        Created = 1,    // a name came, made or moved in
        Removed = 2,    // a name went, removed or moved away
        Written = 4,    // a file was written to
        SelfGone = 8,   // the directory itself went, or its watch did
        Overflow = 16,  // events were lost: every watch may be stale
    };
    struct Change {
        int watch = -1;
        uint32_t events = 0;
        std::string name;  // empty for the directory itself
    };

    DirWatch() = default;
    ~DirWatch() { close(); }
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // False when the system has no watches to give.
    bool open();
    bool is_open() const { return fd_ >= 0; }
    void close();
    int fd() const { return fd_; }  // readable when changes wait

    // A watch on the directory path, or on the open directory dir_fd, for
    // the events asked; -1 when none can be set. The same directory gets the
    // same watch again.
    int add(const std::string& path, uint32_t events);
    int add(int dir_fd, uint32_t events);
    void remove(int watch);

    // The changes seen since the last call.
    std::vector<Change> take();
    // Takes the changes and forgets them.
    void drain();

private:
    int fd_ = -1;
};

}  // namespace kestrel::platform
