#include "util/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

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
};

struct Cache {
    std::mutex lock;
    Folding folding{};
    std::list<Listing> listings;  // the most recently used first
};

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
        c.listings.clear();
        c.folding = f;
    }
    std::string key = folded(name, f);
    auto it = std::find_if(c.listings.begin(), c.listings.end(), [&](const Listing& l) { return l.dir == dir; });
    if (it != c.listings.end()) {
        if (unchanged(it->st, st)) {
            c.listings.splice(c.listings.begin(), c.listings, it);
            return lookup(*it, key);
        }
        c.listings.erase(it);
    }
    Listing fresh{dir, st, {}};
    bool whole = read_listing(path, f, fresh.by_folded);
    std::string found = lookup(fresh, key);
    if (whole && settled(st, read_at)) {
        c.listings.push_front(std::move(fresh));
        if (c.listings.size() > KeptListings) c.listings.pop_back();
    }
    return found;
}

}  // namespace kestrel::dos_names
