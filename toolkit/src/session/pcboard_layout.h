// Record layouts of PCBoard's PCBOARD.SYS and USERS files, and the accessors
// that read and place their fields. Shared by the toolkit and the drop-file
// writer, so both sides agree byte for byte.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::layout {

// The field covers the bytes from offset, counted from zero, up to but not including offset +
// width.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t width;
};

namespace sys {

// Each enumerator is the index of its row in the fields table below, so both must keep the same
// order. Count comes last because it sizes that table.
enum Id : uint8_t {
    Display,
    Printer,
    PageBell,
    Alarm,
    SysopNext,
    ErrorCorrected,
    Graphics,
    NodeChat,
    PortSpeed,
    ConnectSpeed,
    UserRecord,
    FirstName,
    Password,
    LogonMinute,
    MinutesUsed,
    LogonTime,
    MinutesAllowed,
    DownloadK,
    Conference,
    JoinedConfs,
    ScannedConfs,
    ConfAddTime,
    Credit,
    Language,
    FullName,
    MinutesLeft,
    Node,
    EventTime,
    EventActive,
    EventSlide,
    MemorisedMessage,
    ComPort,
    Reserved,
    Count
};

inline constexpr std::size_t RecordLength = 128;

// Every offset is the previous row's offset plus its width: full name at 84 is 25 wide, so minutes
// left starts at 109. The last row ends at 126 + 2 = 128, the record length.
inline constexpr std::array<Field, Count> fields = {{
    {"display", 0, 2},
    {"printer", 2, 2},
    {"page bell", 4, 2},
    {"caller alarm", 6, 2},
    {"sysop next", 8, 1},
    {"error corrected", 9, 2},
    {"graphics", 11, 1},
    {"node chat", 12, 1},
    {"port speed", 13, 5},
    {"connect speed", 18, 5},
    {"user record", 23, 2},
    {"first name", 25, 15},
    {"password", 40, 12},
    {"log-on minute", 52, 2},
    {"minutes used", 54, 2},
    {"log-on time", 56, 5},
    {"minutes allowed", 61, 2},
    {"download K", 63, 2},
    {"conference", 65, 1},
    {"joined conferences", 66, 5},
    {"scanned conferences", 71, 5},
    {"conference add time", 76, 2},
    {"credit", 78, 2},
    {"language", 80, 4},
    {"full name", 84, 25},
    {"minutes left", 109, 2},
    {"node", 111, 1},
    {"event time", 112, 5},
    {"event active", 117, 2},
    {"event slide", 119, 2},
    {"memorised message", 121, 4},
    {"com port", 125, 1},
    {"reserved", 126, 2},
}};

}  // namespace sys

namespace users {

// These are row numbers in users::fields, not places in the record. A new field needs its
// enumerator and its row at the same position.
enum Id : uint8_t {
    Name,
    City,
    Password,
    BusinessPhone,
    HomePhone,
    LastOn,
    LastScan,
    Security,
    TimesOn,
    Uploads,
    Downloads,
    Comment1,
    Comment2,
    Expiry,
    ConfRegistration,
    Count
};

inline constexpr std::size_t RecordLength = 400;

// Only the fields the toolkit uses; the bytes between them are carried.
inline constexpr std::array<Field, Count> fields = {{
    {"name", 0, 25},
    {"city", 25, 24},
    {"password", 49, 12},
    {"business phone", 61, 13},
    {"home phone", 74, 13},
    {"last on", 87, 6},
    {"last scan", 101, 6},
    {"security", 107, 1},
    {"times on", 108, 2},
    {"uploads", 111, 2},
    {"downloads", 113, 2},
    {"comment 1", 123, 30},
    {"comment 2", 153, 30},
    {"expiry", 185, 6},
    {"conference registration", 193, 5},
}};

}  // namespace users

// Walks the rows in order with end as the first byte after the previous field, so an empty,
// overlapping or out-of-order row fails. With contiguous set, a gap fails too, and the last field
// must end exactly at length.
template <std::size_t N>
constexpr bool ordered_within(const std::array<Field, N>& table, std::size_t length, bool contiguous) {
    std::size_t end = 0;
    for (const auto& f : table) {
        if (f.width == 0 || f.offset < end || (contiguous && f.offset != end)) return false;
        end = f.offset + f.width;
    }
    return end <= length && (!contiguous || end == length);
}
// A wrong offset or width stops the build here. PCBOARD.SYS must be covered to the last byte,
// while USERS may have gaps, such as bytes 93 to 100 between last on and last scan.
static_assert(ordered_within(sys::fields, sys::RecordLength, true));
static_assert(ordered_within(users::fields, users::RecordLength, false));

// The enum's type picks the table, so the two Password fields cannot be confused. The index is not
// range checked, and Count must not be passed.
inline constexpr const Field& at(sys::Id id) { return sys::fields[id]; }
inline constexpr const Field& at(users::Id id) { return users::fields[id]; }

// Field text of a record; bytes the record does not hold read as blanks.
inline std::string text(std::string_view record, const Field& f) {
    // The result is f.width long whatever the record's length, and it keeps the field's trailing
    // blanks.
    std::string out(f.width, ' ');
    for (std::size_t i = 0; i < f.width && f.offset + i < record.size(); ++i) out[i] = record[f.offset + i];
    return out;
}

// The cast through unsigned char gives 0 to 255 even where char is signed. Past the record's end
// this reads 0, not the blank that text() would give.
inline unsigned byte(std::string_view record, const Field& f) {
    return f.offset < record.size() ? static_cast<unsigned char>(record[f.offset]) : 0u;
}

// A 16-bit signed little-endian integer field.
inline int16_t int16(std::string_view record, const Field& f) {
    // The low byte comes first, and a byte beyond the record counts as 0. Bytes 2C 01 make 0x012C,
    // which is 300, and FF FF makes -1.
    unsigned lo = byte(record, f);
    unsigned hi = f.offset + 1 < record.size() ? static_cast<unsigned char>(record[f.offset + 1]) : 0u;
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

// Places value into the field, padded with blanks or cut to its width.
inline void put_text(std::string& record, const Field& f, std::string_view value) {
    // The record must already reach the field's end, since the loop overwrites in place and never
    // grows the string.
    assert(record.size() >= f.offset + f.width);
    for (std::size_t i = 0; i < f.width; ++i) record[f.offset + i] = i < value.size() ? value[i] : ' ';
}

// Only the field's first byte is written, with the low eight bits of value: 300 is stored as 44.
inline void put_byte(std::string& record, const Field& f, unsigned value) {
    assert(record.size() > f.offset);
    record[f.offset] = static_cast<char>(value & 0xFF);
}

// Writes the byte order that int16() reads, whatever the host's own order. Going through uint16_t
// keeps the shift free of the sign: -2 becomes 0xFFFE and is stored as FE FF.
inline void put_int16(std::string& record, const Field& f, int16_t value) {
    assert(record.size() >= f.offset + 2);
    auto u = static_cast<uint16_t>(value);
    record[f.offset] = static_cast<char>(u & 0xFF);
    record[f.offset + 1] = static_cast<char>(u >> 8);
}

// Flag fields hold "-1" for on and " 0" for off.
inline const char* flag_text(bool on) { return on ? "-1" : " 0"; }

}  // namespace kestrel::layout
