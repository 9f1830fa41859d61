/*
 * Gives a transfer's programs a private directory to work in and controls what passes between it
 * and the door's files. The constructor makes and holds the directory; provide() copies outgoing
 * files in after why_not_sent() has passed them, and take() copies a received file out. In
 * between, watch_fd() and over() follow how large the files inside grow, both through largest(),
 * which also registers the directories to watch. The destructor empties and removes the directory,
 * and sweep_abandoned_transfer_dirs() finds leftovers by the same name prefix.
 */
#include "transfer/transfer_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/state.h"
#include "kestrel/failure.h"
#include "kestrel/kestrel.h"
#include "platform/batch.h"
#include "platform/private_dir.h"
#include "util/dos_names.h"

namespace kestrel::detail {

namespace {

// The constructor and the sweep must agree on this prefix, or abandoned directories are no longer
// found.
constexpr const char* TransferPrefix = ".kestrel-transfer-";

// Null until set_session_files() is called; the list then holds the toolkit's own names alone. The
// function is called anew for each check, so its answer may change during a session.
std::vector<std::string> (*session_files)() = nullptr;

// The toolkit's own files that hold the caller's or the door's state.
std::vector<std::string> toolkit_private_files() {
    std::vector<std::string> names{"KESTREL.ERR"};
    if (session_files)
        for (auto& name : session_files()) names.push_back(std::move(name));
    names.push_back(SB.PROGB + "NET");
    names.push_back(SB.PROGB + "BUL");
    return names;
}

}  // namespace

void set_session_files(std::vector<std::string> (*files)()) { session_files = files; }

namespace {

// A fresh file of the door's for writing: made here, never through a link.
platform::OpenOptions fresh_file(uint32_t perms) {
    platform::OpenOptions o;
    o.access = platform::OpenOptions::Access::Write;
    o.create = true;
    // Creation fails when the name is already taken, which is why take() removes an old file
    // first.
    o.exclusive = true;
    o.follow_links = false;
    o.perms = perms;
    return o;
}

std::string why_of(const platform::Error& error) { return std::strerror(error.number); }

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Files are compared by identity, not by name, so a private file reached through a hard link or
// another spelling is still recognised. The first reason found is returned.
std::string why_not_sent(const platform::FileInfo& st, const std::vector<std::string>& private_files) {
    constexpr uint32_t ReadByOthers = 044;  // the group or anyone
    if (!st.regular()) return "it is not a regular file";
    // Either read bit is enough: 0640 passes because 040 remains, while 0600 leaves 0 and is
    // turned down.
    if ((st.mode & ReadByOthers) == 0) return "only its owner may read it";
    std::vector<std::string> names = toolkit_private_files();
    names.insert(names.end(), private_files.begin(), private_files.end());
    for (const auto& pattern : names) {
        if (pattern.empty()) continue;
        std::vector<std::string> matches;
        // A pattern with wildcards can stand for several files, each compared in turn; a plain
        // name is resolved to one.
        if (pattern.find_first_of("*?") != std::string::npos) {
            matches = dos_names::find_files(pattern);
        } else {
            matches.push_back(dos_names::resolve(pattern));
        }
        for (const auto& name : matches) {
            // A private name that cannot be looked up, such as a file not yet written, is passed
            // over.
            const platform::Result<platform::FileInfo> other = platform::path_info(name);
            if (other.ok() && st.same_file(*other)) return "it is the door's file " + name;
        }
    }
    return {};
}

TransferDir::TransferDir() {
    const char* tmp = std::getenv("TMPDIR");
    int last_error = 0;
    // The door's directory is tried first, then TMPDIR, or /tmp when that is unset or empty. Any
    // failed step moves on to the next parent, and the exception comes only after both.
    for (const std::string& parent : {std::string("."), std::string(tmp && *tmp ? tmp : "/tmp")}) {
        std::string pattern = parent + "/" + TransferPrefix + "XXXXXX";
        if (platform::Status made = platform::make_private_directory(pattern); !made.ok()) {
            last_error = made.error().number;
            continue;
        }
        platform::Result<platform::Dir> dir = platform::Dir::open(pattern, false);
        // Held from here on, so that a door starting meanwhile leaves it be;
        // one that found it before it was held may have removed it (no links).
        if (dir.ok() && platform::hold_dir(dir->fd())) {
            const platform::Result<platform::FileInfo> st = dir->info();
            // No group or other bits may be set: 0700 & 077 is 0, while 0750 would leave 050 and
            // be rejected.
            if (st.ok() && st->links > 0 && st->uid == platform::own_uid() && (st->mode & 077) == 0) {
                dir_ = std::move(*dir);
                parent_ = parent;
                name_ = base_name(pattern);
                return;
            }
        }
        if (!dir.ok()) last_error = dir.error().number;
        (void)platform::remove_directory(pattern);
    }
    raise_failure(fail::IllegalFunctionCall,
                  std::string("no private directory for the transfer: ") + std::strerror(last_error));
}

// The contents go before the directory itself, which must be empty to be removed. parent_ may be
// the relative ".", so the working directory must still be the one the constructor ran in.
TransferDir::~TransferDir() {
    watch_.close();
    if (!dir_.is_open()) return;
    platform::empty_tree(dir_.fd());
    (void)platform::remove_directory(parent_ + "/" + name_);
}

void sweep_abandoned_transfer_dirs() { platform::sweep_abandoned(".", TransferPrefix); }

std::string TransferDir::provide(std::string& word, const std::vector<std::string>& private_files) {
    // Options, absolute paths and anything containing ".." are left as they stand, with no reason
    // given. An empty result therefore does not prove that word was replaced by a copy; the same
    // holds for names that are not found or are directories.
    if (word.empty() || word[0] == '-' || word[0] == '/' || word.find("..") != std::string::npos) return {};
    std::string real = dos_names::resolve(word);
    const platform::Result<platform::FileInfo> named = platform::path_info(real);
    if (!named.ok() || named->directory()) return {};
    std::string copy = base_name(real);
    // A program may name the same file twice. The copy already here is used again, since creating
    // it a second time would fail in fresh_file().
    if (dir_.info_of(copy).ok()) {
        word = copy;
        return {};
    }
    // Links are followed: a sysop may publish a catalogue kept elsewhere.
    const platform::Result<platform::File> from = platform::open_file(real, platform::OpenOptions{});
    if (!from.ok()) return why_of(from.error());
    // The check uses what was learned from the opened file, and the copy reads that same
    // descriptor, so renaming the path in between cannot swap in another file.
    std::string why = why_not_sent(from->info_when_opened(), private_files);
    if (why.empty()) {
        const platform::Result<platform::File> to = dir_.open_file(copy, fresh_file(0644));
        const platform::Status copied = to.ok() ? platform::copy_file(*from, *to) : to.status();
        if (!copied.ok()) why = "cannot copy it: " + why_of(copied.error());
        // word changes only once the copy is complete; on failure the caller keeps the original
        // argument.
        if (why.empty()) word = copy;
    }
    return why;
}

int TransferDir::watch_fd() {
    if (watch_.is_open()) return watch_.fd();
    // The size is discarded here: the scan is run for its side effect of adding the directories to
    // the watch.
    if (watch_.open()) largest(dir_, 0);
    return watch_.fd();
}

// Changes are drained before measuring, so one that arrives during the scan leaves the descriptor
// readable for another round. A file of exactly limit bytes is not over it.
bool TransferDir::over(long long limit) {
    watch_.drain();
    return largest(dir_, 0) > limit;
}

// The largest regular file under dir; watches each directory it meets.
long long TransferDir::largest(const platform::Dir& dir, int depth) {
    // The watch is added before the names are read, so a file created between the two steps still
    // raises an event. A new subdirectory gets its own watch on the next scan.
    if (watch_.is_open()) watch_.add(dir.fd(), platform::DirWatch::Created | platform::DirWatch::Written);
    const platform::Result<std::vector<std::string>> names = dir.names();
    if (!names.ok()) return 0;
    long long most = 0;
    for (const std::string& name : *names) {
        const platform::Result<platform::FileInfo> st = dir.info_of(name);
        if (!st.ok()) continue;
        if (st->regular() && st->size > most) most = st->size;
        // The top directory is depth 0, so A/B/C is still scanned at depth 3 but directories
        // inside it are not entered.
        if (st->directory() && depth < 3) {
            const platform::Result<platform::Dir> sub = dir.open_dir(name);
            if (sub.ok()) most = std::max(most, largest(*sub, depth + 1));
        }
    }
    return most;
}

// The path in name is kept for the destination, while only its last part is looked up in the
// private directory. why is filled in only for Refused.
TransferDir::Taken TransferDir::take(const std::string& name, long long limit, std::string& why) {
    std::string here = platform::name_in(dir_.fd(), base_name(name));
    platform::OpenOptions reading;
    reading.follow_links = false;
    const platform::Result<platform::File> from = dir_.open_file(here, reading);
    if (!from.ok() || !from->info_when_opened().regular()) return Taken::Missing;
    // A limit of 0 or less means no limit. Both early returns come before the old file is removed,
    // so a missing or oversized result leaves it in place.
    if (limit > 0 && from->info_when_opened().size > limit) return Taken::TooLarge;
    // Whatever stands under the name goes: an old order, a planted link or FIFO.
    const platform::Result<platform::FileInfo> old = platform::link_info(name);
    // A directory under the name is left alone; the exclusive creation below then fails and the
    // result is Refused.
    if (old.ok() && !old->directory()) (void)platform::remove_file(name);
    const platform::Result<platform::File> to = platform::open_file(name, fresh_file(0600));
    if (!to.ok()) {
        why = name + ": " + why_of(to.error());
        return Taken::Refused;
    }
    // The umask can take bits away from the mode asked for at creation, so it is set again on the
    // descriptor, before any data is written.
    platform::Status kept = to->set_mode(0600);
    if (kept.ok()) kept = platform::copy_file(*from, *to);
    if (!kept.ok()) {
        // The reason is recorded first, then the partial file is removed, so the door never finds
        // half a file under the name.
        why = name + ": " + why_of(kept.error());
        (void)platform::remove_file(name);
        return Taken::Refused;
    }
    return Taken::Kept;
}

}  // namespace kestrel::detail
