#include "platform/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kestrel::platform {

namespace {

constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Deep enough for anything a transfer program makes; a deeper tree is left
// rather than followed without end.
constexpr int MostDepth = 32;

// The names in dir, read through a fresh descriptor from its start.
std::vector<std::string> names_in(int dir) {
    std::vector<std::string> names;
    int own = openat(dir, ".", DirFlags);
    if (own < 0) return names;
    DIR* d = fdopendir(own);
    if (!d) {
        ::close(own);
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(d);
    return names;
}

bool empty_at(int dir, int depth) {
    // A program still writing may add a name after a pass: passes go on
    // while each one removes something.
    for (;;) {
        const std::vector<std::string> names = names_in(dir);
        if (names.empty()) return true;
        std::size_t removed = 0;
        for (const auto& name : names) {
            if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) {
                ++removed;
                continue;
            }
            if (errno != EISDIR || depth >= MostDepth) continue;
            int sub = openat(dir, name.c_str(), DirFlags);
            if (sub < 0) continue;
            empty_at(sub, depth + 1);
            ::close(sub);
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
        }
        if (removed == 0) return false;
    }
}

}  // namespace

bool empty_tree(int dir) { return empty_at(dir, 0); }

bool hold_dir(int dir) { return flock(dir, LOCK_EX | LOCK_NB) == 0; }

int sweep_abandoned(const std::string& parent, const std::string& prefix) {
    int top = ::open(parent.c_str(), DirFlags);
    if (top < 0) return 0;
    int swept = 0;
    for (const auto& name : names_in(top)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        int dir = openat(top, name.c_str(), DirFlags);
        if (dir < 0) continue;
        struct stat st {};
        // A lock taken here is one no live door holds.
        if (fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && hold_dir(dir)) {
            empty_tree(dir);
            if (::unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0) ++swept;
        }
        ::close(dir);
    }
    ::close(top);
    return swept;
}

}  // namespace kestrel::platform
