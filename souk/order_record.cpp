// Saving an order: its number, the node's order log and the sales totals,
// and the caller's screen while it is saved.
//
// A save must land whole or not at all: the note of the save goes to the
// disk first (pending_save.cpp); then the record is appended to the node's
// own log in one write and synced; then the three totals files are locked
// (the only step that may wait, and so the only one a hang-up or the time
// limit can interrupt; a save that ends there takes its record back out of
// the log); then the note is told the new totals, the totals are rewritten
// and synced, and the note emptied, with no output in between and every
// signal that would end the door held off. A door killed, or the power lost,
// at any point leaves a note by which the next door to start finishes or
// takes back the order. No node holds a totals file while its log goes to
// the disk. The caller's progress dots are sent once all of it is on disk.
#include <array>
#include <cassert>
#include <cstdio>
#include <optional>

#include "books.h"

namespace souk {

using namespace kestrel;

namespace {

constexpr int16_t LocLogOpen = 2100;
constexpr int16_t LocLogCheck = 2105;
constexpr int16_t LocLogWrite = 2110;
constexpr int16_t LocLogCut = 2115;
constexpr int16_t LocLogSync = 2120;

constexpr int RecordHeadLines = 21;  // lines before the items; then 3 per item and 3 amounts

// Closes the channels of a save however it ends, dropping its locks.
struct SaveChannels {
    SaveChannels() = default;
    SaveChannels(const SaveChannels&) = delete;
    SaveChannels& operator=(const SaveChannels&) = delete;
    ~SaveChannels() { channels::close_range(LogChannel, NoteChannel); }
};

// Names the order to the door's failure handler while its files are written.
struct SavingOrder {
    explicit SavingOrder(const std::string& number) { D.SAVING = number; }
    SavingOrder(const SavingOrder&) = delete;
    SavingOrder& operator=(const SavingOrder&) = delete;
    ~SavingOrder() { D.SAVING.clear(); }
};

// A record line holds its field only: a stray line end would shift every
// record after it.
std::string record_line(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out + "\r\n";
}

std::string order_record(const Order& o) {
    // clang-format off
    const std::string head[RecordHeadLines] = {
        o.FULLNAME,  o.ORDERNO,   o.SHIPNAME,  o.SHIPADDR,  o.SHIPCITY,  o.SHIPSTATE, o.SHIPZIP,
        o.SHIPPHONE, o.BILLNAME,  o.BILLADDR,  o.BILLCITY,  o.BILLSTATE, o.BILLZIP,   o.BILLPHONE,
        o.PAYCODE,   card_number_line(o.CARDNO), o.CARDEXP, o.BANK,      o.BANKCITY,  o.SHIPMETHOD,
        " " + std::to_string(o.ITEMS.size()),
    };
    // clang-format on
    std::string record;
    for (const std::string& text : head) record += record_line(text);
    for (const Item& item : o.ITEMS)
        for (std::size_t f = 0; f < 3; ++f) record += record_line(item[f]);
    for (const std::string* text : {&o.SUBTOTAL_TEXT, &o.SHIPCHARGE, &o.TOTAL}) record += record_line(*text);
    return record;
}

// The item count of a record's line 21 (" 3"); -1 when the line is none.
int item_count(const std::string& line) {
    if (line.size() < 2 || line.size() > 3 || line[0] != ' ') return -1;
    int n = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        n = n * 10 + (line[i] - '0');
    }
    return n <= CartSlots ? n : -1;
}

// Where the log's whole records end when a record cut short follows them,
// as a crash while it was written leaves it; -1 when there is none. The
// totals never counted such a record, and every record appended after it
// would be misread. A log that is not records with CR LF line ends
// throughout is left as it is.
long torn_record_at(const std::string& log_name) {
    if (!channels::exists(log_name, channels::Privacy::Secret)) return -1;
    const long length = channels::file_length(log_name);
    // As this door's last save left it: read once a session, not at every order.
    if (length == D.LOGWHOLE) return -1;
    long read = 0;      // bytes of the lines read, each with CR LF
    long boundary = 0;  // the end of the last record held whole
    int line_no = 0;
    int lines = RecordHeadLines;  // of the record being read, once its count is known
    bool records = true;
    door_step(LocLogCheck, [&] { channels::open_input(LogChannel, log_name, false, channels::Privacy::Secret); });
    while (records && !channels::at_end(LogChannel)) {
        std::string line;
        door_step(LocLogCheck, [&] { line = channels::read_line(LogChannel); });
        read += static_cast<long>(line.size()) + 2;
        if (++line_no == RecordHeadLines) {
            const int n = item_count(line);
            records = n >= 0;
            lines = RecordHeadLines + 3 * n + 3;
        }
        if (line_no == lines) {
            if (read <= length) boundary = read;
            line_no = 0;
            lines = RecordHeadLines;
        }
    }
    channels::close(LogChannel);
    if (!records || boundary == length) return -1;
    // Only the last line may lack its line end, or the LF of it.
    std::string tail = "\r\n";
    if (length >= 2) {
        door_step(LocLogCheck, [&] {
            channels::open_random(LogChannel, log_name, 1, channels::Access::Read, false, channels::Privacy::Secret);
            tail = channels::get_record(LogChannel, length - 1) + channels::get_record(LogChannel, length);
        });
        channels::close(LogChannel);
    }
    if (tail[1] == '\n' && tail[0] != '\r') return -1;
    const long missing = tail == "\r\n" ? 0 : tail[1] == '\r' ? 1 : 2;
    return read - length == missing ? boundary : -1;
}

// The order's record in the node's log, on disk once constructed, after the
// save's note. Unless kept, it is taken out again when the save ends early:
// the log is cut back to its length before, or removed when this save made
// it, and then the note goes.
class LogEntry {
public:
    LogEntry(const std::string& name, const std::string& record, PendingSave& pending)
        : name_(name), pending_(pending) {
        SignalHold hold;
        const long torn = torn_record_at(name_);
        created_ = !channels::exists(name_, channels::Privacy::Secret);
        door_step(LocLogOpen, [&] { channels::open_append(LogChannel, name_, channels::Privacy::Secret); });
        if (torn >= 0) door_step(LocLogCut, [&] { channels::truncate(LogChannel, torn); });
        const long before = channels::length(LogChannel);
        if (torn >= 0) door_step(LocLogSync, [&] { channels::sync(LogChannel); });
        pending_.logged(before);
        before_ = before;
        door_step(LocLogWrite, [&] { channels::write_bytes(LogChannel, record); });
        door_step(LocLogSync, [&] { channels::sync(LogChannel); });
        channels::close(LogChannel);
        D.LOGWHOLE = channels::file_length(name_);
    }
    LogEntry(const LogEntry&) = delete;
    LogEntry& operator=(const LogEntry&) = delete;
    ~LogEntry() {
        if (before_ >= 0) take_back();
    }
    void keep() { before_ = -1; }

private:
    // The log as it was on the disk before the note goes: otherwise the power
    // lost between the two could bring back a record no total counts.
    void take_back() noexcept {
        SignalHold hold;
        try {
            channels::close(LogChannel);
            if (created_) {
                if (channels::exists(name_, channels::Privacy::Secret))
                    channels::remove_file(name_, channels::Privacy::Secret, true);
                D.LOGWHOLE = -1;
            } else {
                channels::open_append(LogChannel, name_, channels::Privacy::Secret);
                channels::truncate(LogChannel, before_);
                channels::sync(LogChannel);
                channels::close(LogChannel);
                D.LOGWHOLE = before_;
            }
            pending_.drop();
        } catch (const Failure&) {
            // What ended the save is what gets reported; the note stays for
            // the next door to take the record back.
            channels::close(LogChannel);
        }
    }

    std::string name_;
    PendingSave& pending_;
    bool created_ = false;
    long before_ = -1;  // the log's length before the record; -1 once kept
};

// Tells the note the new totals, rewrites them and puts them on the disk,
// then empties the note, and only then lets the locks go: the next node
// reads what was written, and a note is never found once another save has
// counted on top of it. No output and no wait happen here, and the signals
// that would end the door wait for the end, so nothing stops it half-way.
void commit(const std::array<Totals, 3>& totals, PendingSave& pending) {
    SignalHold hold;
    mark_counter(pending.name());
    pending.counting(totals);
    write_totals(totals);
    pending.done();
    release_totals(totals);
}

void dots(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) piece(".");
}

}  // namespace

std::string order_number() {
    std::string date = system_date();
    std::string time = system_time();
    if (system_date() != date) {  // midnight passed between the two readings
        date = system_date();
        time = system_time();
    }
    assert(date.size() == 10 && time.size() == 8);
    return date.substr(0, 2) + date.substr(3, 2) + date.substr(8, 2) + time.substr(0, 2) + time.substr(3, 2);
}

void save_order(const Order& order) {
    assert(order.ITEMS.size() <= CartSlots);
    std::string node = SB.NODE;
    TRUN(node);
    const std::string record = order_record(order);
    const std::string log_name = "ORDER" + node + ".LOG";
    const Amounts amounts = {order.SUBTOTAL_TEXT, order.SHIPCHARGE, order.TOTAL};
    std::array<Totals, 3> totals{};
    {
        SaveChannels guard;
        // Before anything of this order is written: this node's save from an
        // earlier call, if its door did not end it. (Other nodes' are mended
        // by the next door to start.)
        repair_node(node);
        SavingOrder saving(order.ORDERNO);
        PendingSave pending(node, order.ORDERNO, log_name, amounts);
        pending.hold();
        LogEntry entry(log_name, record, pending);
        totals = lock_totals();
        mend_last_counter(totals, pending.name());
        for (Totals& t : totals) add_amounts(t, amounts);
        // From here on the totals count the order.
        entry.keep();
        commit(totals, pending);
    }
    for (std::size_t i = 0; i < totals.size(); ++i) {
        if (totals[i].overflowing.empty()) continue;
        log_error(std::string(TotalsFiles[i]) + " not updated: its " + totals[i].overflowing +
                  " needs more than 10 characters; order " + order.ORDERNO + " is in " + log_name);
    }
}

Go place_order() {
    clear_screen();
    highlighted_line("Saving your order information. Please stand-by.......");
    blank_line();
    D.ORDERNO = order_number();
    const auto items = static_cast<std::size_t>(D.CARTNEXT - 1);
    assert(items <= CartSlots);
    save_order(build_order(std::span<const Item>(D.CART.data(), items), D, SB.FULLNAME, D.ORDERNO));
    dots(25 + 3 * items);
    dots(3 * TotalsFiles.size());
    blank_line();
    blank_line();
    highlighted_line("Thank you for waiting. Your order will be processed as soon as possible.");
    D.CARTNEXT = 1;
    blank_line();
    highlighted_line("Your Order Number is: " + D.ORDERNO);
    blank_line();
    highlighted_line("Please Write that Down, and if you are mailing in payment put it on");
    highlighted_line("your check and/or money order.");
    blank_line();
    highlighted_line("You may now order additional items or exit back to the BBS.");
    blank_line();
    highlighted_line("Again, Thank you for your order...............");
    blank_line();
    ENTER();
    return Go::Options;
}

}  // namespace souk
