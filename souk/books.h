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
inline constexpr std::array<const char*, 3> TotalsFiles = {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"};

// An order's subtotal, shipping charge and total, as its record ends.
using Amounts = std::array<std::string, 3>;

struct Totals {
    int16_t channel = 0;
    std::string record;                  // record 1 as the file held it, NUL bytes as blanks
    std::optional<std::string> updated;  // record 1 with an order added; nullopt when a sum does not fit
    std::string overflowing;             // then which sum, and its value
};

// ---- sales_totals.cpp ----
// Opens and locks the three totals files (a busy one waited for) and reads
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

// ---- pending_save.cpp ----
// The note of a save under way, SAVE<node>.PND: the order, its node's log
// and the log's length before the record, the amounts, and once the totals
// are locked their new records. It is on the disk before the step it tells
// of, held locked by its door while the save runs, and removed once the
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
    // be removed stays for the next door to mend.
    void drop() noexcept;

private:
    std::string name_;
    std::string order_, log_;
    Amounts amounts_;
    bool open_ = false;
};

// Finishes or takes back every save whose note outlived its door, under the
// totals locks, with a line in KESTREL.ERR for each; run before a save.
void repair_books();

}  // namespace souk
