// The sales totals DAY.DAT, MONTH.DAT and YEAR.DAT: record 1 of 30 bytes,
// three 10-character fields (merchandise, shipping, grand total), shared by
// all nodes and updated under whole-file locks.
#include <string>

#include "books.h"

namespace souk {

using namespace kestrel;

namespace {

constexpr int16_t LocTotalsOpen = 2200;
constexpr int16_t LocTotalsLock = 2210;
constexpr int16_t LocTotalsRead = 2220;
constexpr int16_t LocTotalsWrite = 2230;
constexpr int16_t LocTotalsSync = 2240;

// A busy totals file is waited for as long as fifty tries 0.3 s apart took.
constexpr double TotalsLockWait = 15.0;

// Each lock let go makes the kernel look again at every request queued
// behind it, so a thousand nodes queued for DAY.DAT at once spend their time
// in the kernel's lock table. They queue in lanes instead: a node first takes
// its lane's byte of LaneFile, and only then waits for DAY.DAT, which no more
// than Lanes nodes wait for at a time.
constexpr long Lanes = 32;

// Record 1 of LaneFile: a note's name, padded with blanks.
constexpr std::size_t CounterRecord = 16;

long lane() {
    long node = 0;
    for (char c : SB.NODE)
        if (c >= '0' && c <= '9') node = (node * 10 + (c - '0')) % Lanes;
    return node;
}

constexpr std::size_t TotalsRecord = 30;
constexpr std::size_t TotalsField = 10;

// A totals field plus an amount, as the 10-character field: decimals give way
// first, rounded; nullopt when the whole part alone does not fit.
std::optional<std::string> added_field(const std::string& field, const std::string& amount) {
    const Decimal sum = decimal_value(field) + decimal_value(amount);
    for (int places = Decimal::Places; places >= 0; --places) {
        std::string text = plain_decimal(sum.rounded(places));
        if (text.size() <= TotalsField) {
            text.resize(TotalsField, ' ');
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace

void add_amounts(Totals& t, const Amounts& amounts) {
    static const char* const names[] = {"merchandise", "shipping", "grand"};
    t.updated = std::string{};
    t.overflowing.clear();
    for (std::size_t f = 0; f < 3; ++f) {
        const std::string before = t.record.substr(f * TotalsField, TotalsField);
        if (auto text = added_field(before, amounts[f])) {
            *t.updated += *text;
        } else {
            t.updated.reset();
            t.overflowing = std::string(names[f]) + " total" +
                            plain_decimal(decimal_value(before) + decimal_value(amounts[f]));
            return;
        }
    }
}

std::array<Totals, 3> lock_totals() {
    std::array<Totals, 3> totals{};
    // All nodes queue for DAY.DAT: the files are opened before it is locked,
    // so that holding it takes as few steps as can be.
    for (std::size_t i = 0; i < TotalsFiles.size(); ++i) {
        const auto ch = static_cast<int16_t>(FirstTotalsChannel + static_cast<int16_t>(i));
        totals[i].channel = ch;
        door_step(LocTotalsOpen, [&] {
            channels::open_random(ch, TotalsFiles[i], TotalsRecord, channels::Access::ReadWrite, true,
                                  channels::Privacy::Closed);
        });
    }
    door_step(LocTotalsOpen, [&] {
        channels::open_random(LaneChannel, LaneFile, CounterRecord, channels::Access::ReadWrite, true,
                              channels::Privacy::Closed);
    });
    door_step(LocTotalsLock, [&] { channels::lock_byte(LaneChannel, lane(), TotalsLockWait); });
    for (Totals& t : totals) {
        door_step(LocTotalsLock, [&] { channels::lock(t.channel, TotalsLockWait); });
        // Holding DAY.DAT: the next node of the lane may queue for it.
        if (t.channel == FirstTotalsChannel) channels::unlock(LaneChannel);
        door_step(LocTotalsRead, [&] {
            t.record = channels::get_record(t.channel, 1);
            // What the file does not hold reads as NUL bytes.
            if (t.record.find('\0') != std::string::npos) {
                for (char& c : t.record)
                    if (c == '\0') c = ' ';
                channels::put_record(t.channel, 1, t.record);
            }
        });
    }
    return totals;
}

void write_totals(const std::array<Totals, 3>& totals) {
    for (const Totals& t : totals)
        if (t.updated) door_step(LocTotalsWrite, [&] { channels::put_record(t.channel, 1, *t.updated); });
    for (const Totals& t : totals)
        if (t.updated) door_step(LocTotalsSync, [&] { channels::sync(t.channel); });
}

void release_totals(const std::array<Totals, 3>& totals) {
    for (auto t = totals.rbegin(); t != totals.rend(); ++t) channels::unlock(t->channel);
    for (const Totals& t : totals) channels::close(t.channel);
    channels::close(LaneChannel);
}

void mark_counter(const std::string& note) {
    std::string record = note.substr(0, CounterRecord);
    record.resize(CounterRecord, ' ');
    door_step(LocTotalsWrite, [&] { channels::put_record(LaneChannel, 1, record); });
}

std::string last_counter() {
    std::string record;
    door_step(LocTotalsRead, [&] { record = channels::get_record(LaneChannel, 1); });
    // What the file does not hold reads as NUL bytes.
    const auto end = record.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? "" : record.substr(0, end + 1);
}

}  // namespace souk
