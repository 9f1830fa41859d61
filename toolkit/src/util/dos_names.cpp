/*
 * Maps DOS-style names onto a case-sensitive file system. resolve walks a path one component at a
 * time and asks find_in_any_case only for those that do not exist as written. find_files resolves
 * just the directory part of its pattern, then runs wildcard_match over that directory's entries.
 */
#include "util/dos_names.h"

#include "util/dir_listing.h"

#include <cctype>

#include "platform/dir.h"
#include "platform/file.h"

namespace kestrel::dos_names {

namespace {

bool exists_any(const std::string& path) { return platform::link_info(path).ok(); }

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

// Entries of dir, or none when it cannot be read.
template <class Visit>
void each_entry(const std::string& dir, Visit&& visit) {
    const platform::Result<std::vector<std::string>> names = platform::list_directory(dir);
    if (!names.ok()) return;
    for (const std::string& name : *names)
        if (!visit(name)) break;
}

}  // namespace

std::string resolve(const std::string& path) {
    if (path.empty() || exists_any(path)) return path;
    std::string out;
    std::size_t i = 0;
    if (path[0] == '/') {
        out = "/";
        i = 1;
    }
    // Once a component is missing, nothing below it can exist, so the rest is copied as written
    // without further look-ups.
    bool following = true;  // every component so far exists
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        i = slash + 1;
        // Doubled and trailing slashes give empty parts, so a path rebuilt here loses them:
        // "a//b/" becomes "a/b".
        if (part.empty()) continue;
        std::string candidate = out;
        if (!out.empty() && out != "/") candidate += '/';
        candidate += part;
        if (following && !exists_any(candidate) && part != "." && part != "..") {
            std::string found = find_in_any_case(out, part);
            if (!found.empty()) {
                candidate = join(out, found);
            } else {
                following = false;
            }
        }
        out = candidate;
    }
    return out;
}

// Greedy match that backtracks only to the latest star. For "*ab" against "aab", the star first
// takes nothing and 'b' fails on the second 'a'; the star then takes one character and "ab"
// matches.
bool wildcard_match(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                                            std::tolower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> find_files(const std::string& pattern) {
    std::vector<std::string> found;
    if (pattern.empty()) return found;
    auto slash = pattern.rfind('/');
    // A slash at position 0 is kept, so that "/X*" searches the root and not the working
    // directory.
    std::string dir = slash == std::string::npos ? "" : resolve(pattern.substr(0, slash == 0 ? 1 : slash));
    std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (last.empty()) return found;
    each_entry(dir, [&](const std::string& name) {
        if (name[0] == '.' && last[0] != '.') return true;
        if (!wildcard_match(last, name)) return true;
        std::string full = join(dir, name);
        // An entry whose information cannot be had is left out, as are directories; neither ends
        // the search.
        const platform::Result<platform::FileInfo> st = platform::path_info(full);
        if (st.ok() && st->regular()) found.push_back(full);
        return true;
    });
    return found;
}

}  // namespace kestrel::dos_names
