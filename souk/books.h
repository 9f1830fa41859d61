// The door's books: each node's order log, the sales totals all nodes share,
// and the note a save keeps while it runs, by which the next door on any
// node finishes or takes back a save whose door did not live to end it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "door.h"

namespace souk {

inline constexpr int16_t LogChannel = DoorChannel;
inline constexpr int16_t FirstTotalsChannel = DoorChannel + 1;  // 6, 7, 8: closed by the door's failure handler too
inline constexpr int16_t PendingChannel = DoorChannel + 4;
inline constexpr int16_t LaneChannel = DoorChannel + 5;
// Another node's note, looked at or mended while this door may hold its own.
inline constexpr int16_t NoteChannel = DoorChannel + 6;
inline constexpr std::array<const char*, 3> TotalsFiles = {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"};
// The queue for the totals: a node waits for its lane's byte of this file
// before it waits for DAY.DAT. Its record 1 names the note of the save that
// last began to count.
inline constexpr const char* LaneFile = "TOTALS.LCK";

// An order's subtotal, shipping charge and total, as its record ends.
using Amounts = std::array<std::string, 3>;

struct Totals {
    int16_t channel = 0;
    std::string record;                  // record 1 as the file held it, NUL bytes as blanks
    std::optional<std::string> updated;  // record 1 with an order added; nullopt when a sum does not fit
    std::string overflowing;             // then which sum, and its value
};

// ---- sales_totals.cpp ----
// Opens and locks the three totals files (a busy one waited for, in the
// node's lane of the queue while another node of the lane waits too) and reads
// their record 1. Nothing is changed except that a file too short for record
// 1 is filled out with blanks, so that an update only overwrites bytes the
// file already holds.
std::array<Totals, 3> lock_totals();
// t.updated (or t.overflowing) from t.record with amounts added.
void add_amounts(Totals& t, const Amounts& amounts);
// Writes each updated record 1 and puts it on the disk; the locks stay.
void write_totals(const std::array<Totals, 3>& totals);
// Lets the locks go, DAY.DAT last, and closes the files.
void release_totals(const std::array<Totals, 3>& totals);
// Under the totals locks, before a total is written: note names the note of
// the save that counts now (written in LaneFile; not synced, since after a
// power loss the first door to start mends every note).
void mark_counter(const std::string& note);
// The note last named by mark_counter(), or "".
std::string last_counter();

// ---- pending_save.cpp ----
// The note of a save under way, SAVE<node>.PND: the order, its node's log
// and the log's length before the record, the amounts, and once the totals
// are locked their new records. It is on the disk before the step it tells
// of, held locked by its door while the save runs, and emptied once the
// save has landed whole or been taken back.
class PendingSave {
public:
    PendingSave(const std::string& node, const std::string& order, const std::string& log, const Amounts& amounts);
    ~PendingSave();
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    // Takes the note for this save, before the log is looked at: one save of
    // a node at a time.
    void hold();
    // Before the record: the log is log_before bytes long.
    void logged(long log_before);
    // Before the totals are written: what they will hold.
    void counting(const std::array<Totals, 3>& totals);
    // The save landed whole, or was taken back out of the log.
    void done();
    // done() on the way out of a save that ended early: a note that cannot
    // be emptied stays for the next door to mend.
    void drop() noexcept;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string order_, log_;
    Amounts amounts_;
    bool open_ = false;
};

// Finishes or takes back every save whose note outlived its door, under the
// totals locks, with a line in KESTREL.ERR for each; run as the door starts.
void repair_books();
// The same for this node's note, left by an earlier call: before a save.
void repair_node(const std::string& node);
// The same, under the totals locks just taken, for the note of the save that
// last began to count: its door was killed before it let the totals go, and
// a count on top of it would hide what it did not finish. own: the note of
// the save that asks, which it holds.
void mend_last_counter(std::array<Totals, 3>& totals, const std::string& own);

}  // namespace souk
