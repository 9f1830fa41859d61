// The note of a save under way, and the repair of a save that its door did
// not live to end.
//
// A save writes its note SAVE<node>.PND (CR LF lines) and puts it on the disk
// before each step the note tells of:
//
//   SOUK SAVE, the order number, the node's log, the log's length before
//   the record, the subtotal, shipping charge and total, LOGGED
//       then the record goes into the log; a door that finds the note so
//       takes the record back out (the caller was never given the number);
//   three lines, record 1 of each totals file with the order added (in hex;
//       empty when that file is not updated), COUNTING
//       then the totals are written; a door that finds the note so counts
//       the order in every file that does not hold its new record yet.
//
// The note is emptied, on the disk too, before the save lets the totals go;
// an empty note tells of nothing. A door killed while it counted lets the
// totals go with its note whole, and the next save to take them mends it
// first (TOTALS.LCK names it), so a note is only ever mended by a door that
// holds them with no other save between: a totals file then holds its record
// from before the order or the new one. Its door holds the note locked while
// it runs; a note nobody holds is the remains of a door that ended (killed,
// or the power gone), and only a door holding the three totals locks mends
// it.
#include <cstdio>
#include <string_view>
#include <vector>

#include "books.h"

namespace souk {

using namespace kestrel;

namespace {

constexpr int16_t LocPendingWrite = 2300;
constexpr int16_t LocPendingRemove = 2310;
constexpr int16_t LocRepair = 2320;

// A door mending the books holds a note only for a moment; another save of
// the same node holds it until that save ends.
constexpr double NoteLockWait = 15.0;

constexpr const char* Magic = "SOUK SAVE";
constexpr const char* Logged = "LOGGED";
constexpr const char* Counting = "COUNTING";

std::string note_name(const std::string& node) { return "SAVE" + node + ".PND"; }

// stem, a node number of one to five digits, then ext.
bool is_node_file_name(const std::string& name, std::string_view stem, std::string_view ext) {
    const std::size_t fixed = stem.size() + ext.size();
    if (name.size() < fixed + 1 || name.size() > fixed + 5 || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    for (std::size_t i = stem.size(); i < name.size() - ext.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// A note's own name, SAVE<node>.PND, and a node's order log, ORDER<node>.LOG.
bool is_note_name(const std::string& name) { return is_node_file_name(name, "SAVE", ".PND"); }
bool is_log_name(const std::string& name) { return is_node_file_name(name, "ORDER", ".LOG"); }

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> unhex(const std::string& text) {
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string line_of(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out + "\r\n";
}

struct Note {
    std::string order, log;
    long log_before = 0;
    Amounts amounts;
    bool counting = false;
    std::array<std::string, 3> updated;  // empty: that file is not updated
};

// A note written whole as far as LOGGED at least; nullopt otherwise (its door
// ended before the record, which comes after it).
std::optional<Note> read_note(const std::vector<std::string>& lines) {
    if (lines.size() < 8 || lines[0] != Magic || lines[7] != Logged || !is_log_name(lines[2])) return std::nullopt;
    Note n;
    n.order = lines[1];
    n.log = lines[2];
    if (lines[3].empty() || lines[3].size() > 12 || lines[3].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    n.log_before = std::stol(lines[3]);
    for (std::size_t i = 0; i < 3; ++i) n.amounts[i] = lines[4 + i];
    if (lines.size() >= 12 && lines[11] == Counting) {
        for (std::size_t i = 0; i < 3; ++i) {
            auto record = unhex(lines[8 + i]);
            if (!record || (!record->empty() && record->size() != 30)) return n;
            n.updated[i] = *record;
        }
        n.counting = true;
    }
    return n;
}

std::vector<std::string> read_lines(int16_t ch) {
    std::vector<std::string> lines;
    while (!channels::at_end(ch) && lines.size() < 16) lines.push_back(channels::read_line(ch));
    return lines;
}

// The order's record out of its log again: the log cut back to its length
// before, or removed when the record began it. False when the log holds no
// more than that.
bool take_back(const Note& n) {
    if (!channels::exists(n.log, channels::Privacy::Secret)) return false;
    long length = 0;
    door_step(LocRepair, [&] {
        channels::open_append(LogChannel, n.log, channels::Privacy::Secret);
        length = channels::length(LogChannel);
    });
    if (length <= n.log_before) {
        channels::close(LogChannel);
        return false;
    }
    door_step(LocRepair, [&] {
        channels::truncate(LogChannel, n.log_before);
        channels::sync(LogChannel);
    });
    channels::close(LogChannel);
    if (n.log_before == 0) door_step(LocRepair, [&] { channels::remove_file(n.log, channels::Privacy::Secret, true); });
    D.LOGWHOLE = -1;  // this node's log may be the one cut
    return true;
}

// The order counted in every totals file that does not hold its new record
// yet; the names of those updated.
std::string count(const Note& n, std::array<Totals, 3>& totals) {
    std::string updated;
    for (std::size_t i = 0; i < totals.size(); ++i) {
        Totals& t = totals[i];
        t.updated.reset();
        if (n.updated[i].empty() || t.record == n.updated[i]) continue;
        add_amounts(t, n.amounts);
        if (!t.updated) continue;
        t.record = *t.updated;
        updated += (updated.empty() ? "" : ", ") + std::string(TotalsFiles[i]);
    }
    write_totals(totals);
    return updated;
}

// The note named, unless a running door holds it: its lines, locked on
// NoteChannel; nullopt (the channel closed) when it is held or gone.
std::optional<std::vector<std::string>> take_note(const std::string& name) {
    try {
        if (!channels::exists(name, channels::Privacy::Closed)) return std::nullopt;
        channels::open_input(NoteChannel, name, false, channels::Privacy::Closed);
        // Locked, and still under its name: not removed by its door just now.
        if (channels::try_lock(NoteChannel) && channels::named_by(NoteChannel, name, channels::Privacy::Closed)) {
            auto lines = read_lines(NoteChannel);
            // Empty: no save under way on its node.
            if (!lines.empty()) return lines;
        }
    } catch (const Failure&) {
        // Not the door's own regular file: no note of its.
    }
    channels::close(NoteChannel);
    return std::nullopt;
}

// Whether a note tells of a save, on a look at its length alone.
bool told(const std::string& name) {
    return channels::exists(name, channels::Privacy::Closed) && channels::file_length(name) > 0;
}

// The notes in the door's directory that no running door holds.
std::vector<std::string> left_notes() {
    std::vector<std::string> found;
    for (const std::string& path : channels::matching("SAVE*.PND")) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!is_note_name(name) || !told(name)) continue;
        if (take_note(name)) found.push_back(name);
        channels::close(NoteChannel);
    }
    return found;
}

}  // namespace

PendingSave::PendingSave(const std::string& node, const std::string& order, const std::string& log,
                         const Amounts& amounts)
    : name_(note_name(node)), order_(order), log_(log), amounts_(amounts) {}

PendingSave::~PendingSave() { channels::close(PendingChannel); }

void PendingSave::hold() {
    // Held from before a byte of it is written: a door mending the books
    // leaves a note alone while its door holds it. One that another save of
    // this node, or a door mending it, held is gone once its lock comes free.
    while (!open_) {
        door_step(LocPendingWrite, [&] { channels::open_append(PendingChannel, name_, channels::Privacy::Closed); });
        door_step(LocPendingWrite, [&] { channels::lock(PendingChannel, NoteLockWait); });
        open_ = channels::named_by(PendingChannel, name_, channels::Privacy::Closed);
        if (!open_) channels::close(PendingChannel);
    }
}

void PendingSave::logged(long log_before) {
    std::string text = line_of(Magic) + line_of(order_) + line_of(log_) + line_of(std::to_string(log_before));
    for (const std::string& amount : amounts_) text += line_of(amount);
    text += line_of(Logged);
    door_step(LocPendingWrite, [&] {
        channels::truncate(PendingChannel, 0);
        channels::write_bytes(PendingChannel, text);
        channels::sync(PendingChannel);
    });
}

void PendingSave::counting(const std::array<Totals, 3>& totals) {
    std::string text;
    for (const Totals& t : totals) text += line_of(t.updated ? hex(*t.updated) : "");
    text += line_of(Counting);
    door_step(LocPendingWrite, [&] {
        channels::write_bytes(PendingChannel, text);
        channels::sync(PendingChannel);
    });
}

// Emptied rather than removed: an empty note tells of nothing, as a missing
// one does, and the next save of the node finds its file in place. Its new
// length on the disk (fdatasync writes it) is what the removal on the disk
// was; and the door's directory, which every door watches, is not changed.
void PendingSave::done() {
    if (!open_) return;
    door_step(LocPendingRemove, [&] {
        channels::truncate(PendingChannel, 0);
        channels::sync(PendingChannel);
    });
    channels::close(PendingChannel);
    open_ = false;
}

void PendingSave::drop() noexcept {
    if (!open_) return;
    try {
        channels::truncate(PendingChannel, 0);
        channels::sync(PendingChannel);
    } catch (const Failure&) {
        // The note stays, and the next door mends what it tells of.
    }
    channels::close(PendingChannel);
    open_ = false;
}

namespace {

// Mends the note named unless a running door holds it, under the totals
// locks, which this door holds.
void mend(const std::string& name, std::array<Totals, 3>& totals) {
    auto lines = take_note(name);
    if (!lines) return;  // mended by another door meanwhile, or its node's door runs again
    const std::optional<Note> note = read_note(*lines);
    if (!note) {
        // Its door ended before the record: nothing to mend. (A door that
        // has just made its note finds it gone once it holds it, and makes
        // it again.)
        door_step(LocPendingRemove, [&] { channels::remove_file(name, channels::Privacy::Closed, true); });
        channels::close(NoteChannel);
        return;
    }
    SignalHold hold;
    std::string what;
    if (!note->counting) {
        what = take_back(*note) ? "cut short before the totals counted it: its record is taken back out of the log"
                                : "cut short before its record was written: nothing to take back";
    } else {
        // Killed in turn, this door leaves the next holder of the totals the
        // same note to mend.
        mark_counter(name);
        const std::string updated = count(*note, totals);
        what = "cut short while the totals counted it: now counted in all three" +
               (updated.empty() ? std::string(" (none needed it)") : " (" + updated + " updated)");
    }
    door_step(LocPendingRemove, [&] { channels::remove_file(name, channels::Privacy::Closed, true); });
    channels::close(NoteChannel);
    log_error("order " + note->order + " in " + note->log + " was " + what);
}

// The channels of a repair closed however it ends, dropping their locks.
struct RepairChannels {
    RepairChannels() = default;
    RepairChannels(const RepairChannels&) = delete;
    RepairChannels& operator=(const RepairChannels&) = delete;
    ~RepairChannels() { channels::close_range(LogChannel, NoteChannel); }
};

void mend_all(const std::vector<std::string>& notes) {
    if (notes.empty()) return;
    RepairChannels guard;
    std::array<Totals, 3> totals = lock_totals();
    for (const std::string& name : notes) mend(name, totals);
    release_totals(totals);
}

}  // namespace

void repair_books() { mend_all(left_notes()); }

void repair_node(const std::string& node) {
    const std::string name = note_name(node);
    if (told(name)) mend_all({name});
}

void mend_last_counter(std::array<Totals, 3>& totals, const std::string& own) {
    const std::string name = last_counter();
    if (name != own && is_note_name(name) && told(name)) mend(name, totals);
}

}  // namespace souk
