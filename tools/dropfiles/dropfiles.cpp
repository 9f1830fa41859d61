/*
 * Builds the PCBOARD.SYS, PCBOARD.DAT and USERS files for one Caller. Each builder returns the
 * complete content as a string, and write_files chooses the paths and writes those asked for. The
 * binary records start as blanks of full length and are filled field by field at the places the
 * layout tables give. The files refer to each other: PCBOARD.SYS holds the caller's record number
 * in USERS, and PCBOARD.DAT holds the path of USERS.
 */
#include "dropfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "session/pcboard_layout.h"

namespace dropfiles {

namespace {

using kestrel::layout::at;
namespace L = kestrel::layout;
namespace sysf = kestrel::layout::sys;
namespace userf = kestrel::layout::users;

constexpr int DatLines = 160;

// Leading blanks are skipped, and a name of blanks only gives an empty string.
std::string first_word(const std::string& name) {
    auto start = name.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    auto end = name.find(' ', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Five bytes of conference bits: conference n is bit n % 8 of byte n / 8.
void put_conference_bits(std::string& record, const L::Field& f, const std::vector<int>& conferences) {
    std::string bits(f.width, '\0');
    // Numbers that do not fit the field are dropped, and a repeated one just sets its bit again.
    // Conference 10 sets bit 2 of byte 1.
    for (int n : conferences)
        if (n >= 0 && n < static_cast<int>(8 * f.width))
            bits[static_cast<std::size_t>(n / 8)] = static_cast<char>(bits[static_cast<std::size_t>(n / 8)] |
                                                                      (1 << (n % 8)));
    L::put_text(record, f, bits);
}

// Numeric and bit fields need this because the records start as blanks, and a blank is byte 32,
// not 0.
void put_zeros(std::string& record, const L::Field& f) { L::put_text(record, f, std::string(f.width, '\0')); }

// Minutes since midnight: "13:45" gives 13 * 60 + 45 = 825. The character between the pairs is not
// looked at, a pair that is not two digits counts as 0, and a text shorter than five characters
// gives 0.
int logon_minute(const std::string& hhmm) {
    if (hhmm.size() < 5) return 0;
    auto digits = [&](std::size_t i) {
        return (hhmm[i] >= '0' && hhmm[i] <= '9' && hhmm[i + 1] >= '0' && hhmm[i + 1] <= '9')
                   ? (hhmm[i] - '0') * 10 + (hhmm[i + 1] - '0')
                   : 0;
    };
    return digits(0) * 60 + digits(3);
}

// A PCBOARD.DAT line holding one item; an item with a comma is quoted.
std::string dat_item(const std::string& text) {
    return text.find(',') == std::string::npos ? text : "\"" + text + "\"";
}

}  // namespace

// Replaces the file if it exists. The directory must be there already, since opening a stream does
// not create it.
void write_file(const std::string& path, const std::string& content) {
    // Cleared so that an error left by an earlier call is not reported as this one's; where errno
    // stays 0, EIO stands in.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno ? errno : EIO));
    out << content;
    // Closing flushes the buffered bytes, so a failure such as a full disk may show only here; the
    // stream is therefore tested after it.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno ? errno : EIO));
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string pcboard_sys(const Caller& c) {
    std::string r(sysf::RecordLength, ' ');
    auto text = [&](sysf::Id id, const std::string& v) { L::put_text(r, at(id), v); };
    auto flag = [&](sysf::Id id, bool on) { L::put_text(r, at(id), L::flag_text(on)); };
    auto number = [&](sysf::Id id, int v) { L::put_int16(r, at(id), static_cast<int16_t>(v)); };

    flag(sysf::Display, c.display);
    flag(sysf::Printer, false);
    flag(sysf::PageBell, c.page_bell);
    flag(sysf::Alarm, c.alarm);
    text(sysf::SysopNext, std::string(1, c.sysop_next));
    flag(sysf::ErrorCorrected, c.error_corrected);
    text(sysf::Graphics, std::string(1, c.graphics));
    text(sysf::NodeChat, " ");
    const std::string connect = c.local ? "Local" : c.speed;
    // A local caller has no port speed, and a remote one without a separate port speed gets the
    // connect speed in both fields.
    text(sysf::PortSpeed, c.local ? "Local" : c.port_speed.empty() ? c.speed : c.port_speed);
    text(sysf::ConnectSpeed, connect);
    number(sysf::UserRecord, c.record);
    // The first name is taken from the full name when none is given: "JOHN SMITH" gives "JOHN".
    text(sysf::FirstName, c.first_name.empty() ? first_word(c.full_name) : c.first_name);
    text(sysf::Password, c.password);
    number(sysf::LogonMinute, logon_minute(c.logon_time));
    number(sysf::MinutesUsed, 0);
    text(sysf::LogonTime, c.logon_time);
    number(sysf::MinutesAllowed, c.minutes_left);
    number(sysf::DownloadK, 0);
    L::put_byte(r, at(sysf::Conference), static_cast<unsigned>(c.conference));
    // The same list fills both fields, so each conference joined also counts as scanned.
    put_conference_bits(r, at(sysf::JoinedConfs), c.conferences);
    put_conference_bits(r, at(sysf::ScannedConfs), c.conferences);
    number(sysf::ConfAddTime, 0);
    if (c.credit) number(sysf::Credit, *c.credit);  // otherwise left as two blanks
    text(sysf::Language, "");
    text(sysf::FullName, c.full_name);
    number(sysf::MinutesLeft, c.minutes_left);
    L::put_byte(r, at(sysf::Node), static_cast<unsigned>(c.node));
    text(sysf::EventTime, c.event_time);
    flag(sysf::EventActive, c.event_active);
    flag(sysf::EventSlide, c.event_slide);
    put_zeros(r, at(sysf::MemorisedMessage));
    text(sysf::ComPort, std::string(1, c.com_port));
    put_zeros(r, at(sysf::Reserved));
    // The extra bytes follow the fixed record and so move none of its fields.
    return r + c.extra;
}

std::string pcboard_dat(const Caller& c, const std::string& users_path) {
    // Only items 1, 29, 77, 90 and 110 are read by the toolkit; the lines
    // between them are left empty, as the unused ones of a real file may be.
    std::vector<std::string> items(DatLines);
    // Items are numbered from 1 and the vector from 0, so item 29, the path of USERS, is at index
    // 28.
    items[0] = c.version;
    items[1] = "SYSOP";
    items[28] = users_path;
    items[76] = std::to_string(c.local_color);
    items[89] = c.network ? "-1" : "0";
    items[109] = std::to_string(c.local_fore);
    std::string out;
    for (const auto& item : items) out += dat_item(item) + "\r\n";
    return out;
}

// Text fields are empty when blank, but the fields listed here hold numbers or bits and must be
// zero bytes.
std::string blank_user_record() {
    std::string r(userf::RecordLength, ' ');
    for (auto id : {userf::Security, userf::TimesOn, userf::Uploads, userf::Downloads, userf::ConfRegistration})
        put_zeros(r, at(id));
    return r;
}

std::string users_file(const Caller& c) {
    // Even record 0 or a negative one yields a file of one record, which is then blank because no
    // n equals c.record.
    const int records = std::max(c.record, 1);
    std::string caller = blank_user_record();
    // With blank_users set, the file keeps its size but the caller's own record stays blank.
    if (!c.blank_users) {
        auto text = [&](userf::Id id, const std::string& v) { L::put_text(caller, at(id), v); };
        auto number = [&](userf::Id id, int v) { L::put_int16(caller, at(id), static_cast<int16_t>(v)); };
        text(userf::Name, c.full_name);
        text(userf::City, c.city);
        text(userf::Password, c.password);
        text(userf::BusinessPhone, c.business_phone);
        text(userf::HomePhone, c.home_phone);
        text(userf::LastOn, c.last_on);
        text(userf::LastScan, c.last_scan);
        L::put_byte(caller, at(userf::Security), static_cast<unsigned>(c.security));
        number(userf::TimesOn, c.times_on);
        number(userf::Uploads, c.uploads);
        number(userf::Downloads, c.downloads);
        text(userf::Comment1, c.comment1);
        text(userf::Comment2, c.comment2);
        text(userf::Expiry, c.expiry);
        put_conference_bits(caller, at(userf::ConfRegistration), c.conferences);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(records) * userf::RecordLength);
    // Position stands for record number, so the records before the caller's are filled with blank
    // ones: record 3 gives two blank records and then the caller's.
    for (int n = 1; n <= records; ++n) out += n == c.record ? caller : blank_user_record();
    return out;
}

// The bits of which select the files, but all three paths are returned whether written or not. An
// exception from one write leaves the files written before it in place.
Written write_files(const Caller& c, const std::string& dir, unsigned which) {
    Written w{join(dir, "PCBOARD.SYS"), join(dir, "PCBOARD.DAT"),
              c.users_path.empty() ? join(dir, "USERS") : c.users_path};
    if (which & Sys) write_file(w.pcboard_sys, pcboard_sys(c));
    // Uses the path settled above, so PCBOARD.DAT names the same USERS file whether or not it is
    // written in this call.
    if (which & Dat) write_file(w.pcboard_dat, pcboard_dat(c, w.users));
    if (which & Users) write_file(w.users, users_file(c));
    return w;
}

}  // namespace dropfiles
