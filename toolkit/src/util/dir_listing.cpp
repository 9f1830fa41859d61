#include "util/dir_listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/dir.h"
#include "platform/dir_watch.h"
#include "platform/file.h"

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

using platform::DirWatch;
using platform::FileInfo;

bool unchanged(const FileInfo& then, const FileInfo& now) {
    return then.same_file(now) && then.modified_ns == now.modified_ns && then.changed_ns == now.changed_ns;
}

bool settled(const FileInfo& st, int64_t read_at) {
    int64_t last = std::max(st.modified_ns, st.changed_ns);
    bool coarse = st.modified_ns % CoarseStepNs == 0 && st.changed_ns % CoarseStepNs == 0;
    return read_at - last >= (coarse ? CoarseTickNs : FineTickNs);
}

struct Listing {
    std::string dir;
    FileInfo st{};                                           // taken before the read
    std::unordered_map<std::string, std::string> by_folded;  // the first in directory order
    int watch = -1;                                          // the watch that keeps it up to date, if any
};

// What a watch reports: names come and go one by one.
constexpr uint32_t WatchedEvents = DirWatch::Created | DirWatch::Removed | DirWatch::SelfGone;

struct Cache {
    std::mutex lock;
    Folding folding{};
    std::list<Listing> listings;  // the most recently used first
    DirWatch watcher;
    bool watcher_tried = false;
    bool watches = true;
};

void forget(Cache& c, std::list<Listing>::iterator it) {
    c.watcher.remove(it->watch);
    c.listings.erase(it);
}

// Brings the watched listings up to date with what their watches saw. A name
// whose coming or going could change which entry is first in directory order
// for its folded form drops its listing, which is read again when asked for.
void take_events(Cache& c) {
    if (!c.watcher.is_open()) return;
    for (DirWatch::Change& e : c.watcher.take()) {
        if (e.events & DirWatch::Overflow) {
            for (auto it = c.listings.begin(); it != c.listings.end();) it->watch >= 0 ? forget(c, it++) : void(++it);
            continue;
        }
        auto it = std::find_if(c.listings.begin(), c.listings.end(),
                               [&](const Listing& l) { return l.watch == e.watch; });
        if (it == c.listings.end()) continue;
        if (e.events & DirWatch::SelfGone || e.name.empty()) {
            forget(c, it);
            continue;
        }
        std::string key = folded(e.name, c.folding);
        auto hit = it->by_folded.find(key);
        if (e.events & DirWatch::Created) {
            if (hit == it->by_folded.end()) {
                it->by_folded.emplace(std::move(key), std::move(e.name));
            } else if (hit->second != e.name) {
                forget(c, it);
            }
        } else if (hit != it->by_folded.end() && hit->second == e.name) {
            forget(c, it);
        }
    }
}

// A watch on dir set before it is read, so that nothing that changes it
// during the read is missed; -1 when there is none to be had.
int watch(Cache& c, const char* dir) {
    if (!c.watches) return -1;
    if (!c.watcher_tried) {
        c.watcher_tried = true;
        c.watcher.open();
    }
    return c.watcher.add(dir, WatchedEvents);
}

Cache& cache() {
    static Cache* kept = new Cache;  // never destroyed: look-ups may come from exit handlers
    return *kept;
}

// Reads dir into names; false when it could not be read to the end.
bool read_listing(const char* dir, const Folding& f, std::unordered_map<std::string, std::string>& names) {
    platform::Result<std::vector<std::string>> listed = platform::list_directory(dir);
    if (!listed.ok()) return false;
    for (std::string& name : *listed) names.emplace(folded(name, f), std::move(name));
    return true;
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
    const int64_t read_at = platform::system_time_ns();  // the stamps are wall-clock times
    const platform::Result<FileInfo> now = platform::path_info(path);
    if (!now.ok() || !now->directory()) return {};
    const FileInfo& st = *now;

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
        const bool same_dir = it->st.same_file(st);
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
    const bool shared = fresh.watch >= 0 && std::any_of(c.listings.begin(), c.listings.end(),
                                                        [&](const Listing& l) { return l.watch == fresh.watch; });
    if (shared) fresh.watch = -1;
    if (whole && (fresh.watch >= 0 || settled(st, read_at))) {
        c.listings.push_front(std::move(fresh));
        if (c.listings.size() > KeptListings) forget(c, std::prev(c.listings.end()));
    } else if (fresh.watch >= 0) {
        c.watcher.remove(fresh.watch);
    }
    return found;
}

}  // namespace kestrel::dos_names
