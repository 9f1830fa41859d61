#include "util/dir_listing.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <unordered_map>

namespace kestrel::dos_names {

namespace {

// How far in the past a directory's last change must be for a listing read
// now to be kept: a later change within the same tick of the clock the file
// system stamps with could carry the same stamps. The kernel's stamps lag the
// wall clock by at most one tick (10 ms at the slowest usual rate); stamps
// with nothing below 10 ms come from a file system that stamps in whole
// seconds (FAT in two).
constexpr int64_t FineTickNs = 20'000'000;
constexpr int64_t CoarseTickNs = 2'100'000'000;
constexpr int64_t CoarseStepNs = 10'000'000;
constexpr std::size_t KeptListings = 8;

// Each byte's lower case in the current locale; listings are keyed by it.
using Folding = std::array<unsigned char, 256>;

Folding current_folding() {
    Folding f{};
    for (int c = 0; c < 256; ++c) f[static_cast<std::size_t>(c)] = static_cast<unsigned char>(std::tolower(c));
    return f;
}

std::string folded(const std::string& s, const Folding& f) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(f[static_cast<unsigned char>(c)]);
    return out;
}

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool unchanged(const struct stat& then, const struct stat& now) {
    return then.st_dev == now.st_dev && then.st_ino == now.st_ino && ns(then.st_mtim) == ns(now.st_mtim) &&
           ns(then.st_ctim) == ns(now.st_ctim);
}

bool settled(const struct stat& st, const timespec& read_at) {
    int64_t last = std::max(ns(st.st_mtim), ns(st.st_ctim));
    bool coarse = st.st_mtim.tv_nsec % CoarseStepNs == 0 && st.st_ctim.tv_nsec % CoarseStepNs == 0;
    return ns(read_at) - last >= (coarse ? CoarseTickNs : FineTickNs);
}

struct Listing {
    std::string dir;
    struct stat st{};                                         // taken before the read
    std::unordered_map<std::string, std::string> by_folded;  // the first in directory order
    int watch = -1;  // the inotify watch that keeps it up to date, if any
};

// What a watch reports: names come and go one by one.
constexpr uint32_t WatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Cache {
    std::mutex lock;
    Folding folding{};
    std::list<Listing> listings;  // the most recently used first
    int inotify = -2;             // -2 not tried yet, -1 none to be had
    bool watches = true;
};

void forget(Cache& c, std::list<Listing>::iterator it) {
    if (it->watch >= 0) inotify_rm_watch(c.inotify, it->watch);
    c.listings.erase(it);
}

// Brings the watched listings up to date with what their watches saw. A name
// whose coming or going could change which entry is first in directory order
// for its folded form drops its listing, which is read again when asked for.
void take_events(Cache& c) {
    if (c.inotify < 0) return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(c.inotify, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                for (auto it = c.listings.begin(); it != c.listings.end();)
                    it->watch >= 0 ? forget(c, it++) : void(++it);
                continue;
            }
            auto it = std::find_if(c.listings.begin(), c.listings.end(),
                                   [&](const Listing& l) { return l.watch == e->wd; });
            if (it == c.listings.end()) continue;
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED) || e->len == 0) {
                forget(c, it);
                continue;
            }
            std::string name = e->name;
            std::string key = folded(name, c.folding);
            auto hit = it->by_folded.find(key);
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (hit == it->by_folded.end()) {
                    it->by_folded.emplace(std::move(key), std::move(name));
                } else if (hit->second != name) {
                    forget(c, it);
                }
            } else if (hit != it->by_folded.end() && hit->second == name) {
                forget(c, it);
            }
        }
    }
}

// A watch on dir set before it is read, so that nothing that changes it
// during the read is missed; -1 when there is none to be had.
int watch(Cache& c, const char* dir) {
    if (!c.watches) return -1;
    if (c.inotify == -2) c.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (c.inotify < 0) return -1;
    return inotify_add_watch(c.inotify, dir, WatchedEvents);
}

Cache& cache() {
    static Cache* kept = new Cache;  // never destroyed: look-ups may come from exit handlers
    return *kept;
}

// Reads dir into names; false when it could not be read to the end.
bool read_listing(const char* dir, const Folding& f, std::unordered_map<std::string, std::string>& names) {
    DIR* d = opendir(dir);
    if (!d) return false;
    errno = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.emplace(folded(name, f), std::move(name));
        errno = 0;
    }
    bool whole = errno == 0;
    closedir(d);
    return whole;
}

std::string lookup(const Listing& listing, const std::string& key) {
    auto hit = listing.by_folded.find(key);
    return hit == listing.by_folded.end() ? std::string() : hit->second;
}

}  // namespace

void watch_directories(bool on) {
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.watches = on;
    if (on) return;
    for (auto it = c.listings.begin(); it != c.listings.end();) it->watch >= 0 ? forget(c, it++) : void(++it);
}

std::string find_in_any_case(const std::string& dir, const std::string& name) {
    const char* path = dir.empty() ? "." : dir.c_str();
    timespec read_at{};
    clock_gettime(CLOCK_REALTIME, &read_at);  // the stamps are wall-clock times
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return {};

    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    Folding f = current_folding();
    if (f != c.folding) {
        while (!c.listings.empty()) forget(c, c.listings.begin());
        c.folding = f;
    }
    take_events(c);
    std::string key = folded(name, f);
    auto it = std::find_if(c.listings.begin(), c.listings.end(), [&](const Listing& l) { return l.dir == dir; });
    if (it != c.listings.end()) {
        // A watched listing follows every change; one without a watch holds
        // while the directory's stamps do.
        const bool same_dir = it->st.st_dev == st.st_dev && it->st.st_ino == st.st_ino;
        if (same_dir && (it->watch >= 0 || unchanged(it->st, st))) {
            c.listings.splice(c.listings.begin(), c.listings, it);
            return lookup(*it, key);
        }
        forget(c, it);
    }
    Listing fresh{dir, st, {}, watch(c, path)};
    bool whole = read_listing(path, f, fresh.by_folded);
    std::string found = lookup(fresh, key);
    // A watch may be one another listing of the same directory (by another
    // path) holds already: inotify gives both the same descriptor.
    const bool shared = fresh.watch >= 0 && std::any_of(c.listings.begin(), c.listings.end(), [&](const Listing& l) {
                            return l.watch == fresh.watch;
                        });
    if (shared) fresh.watch = -1;
    if (whole && (fresh.watch >= 0 || settled(st, read_at))) {
        c.listings.push_front(std::move(fresh));
        if (c.listings.size() > KeptListings) forget(c, std::prev(c.listings.end()));
    } else if (fresh.watch >= 0) {
        inotify_rm_watch(c.inotify, fresh.watch);
    }
    return found;
}

}  // namespace kestrel::dos_names
