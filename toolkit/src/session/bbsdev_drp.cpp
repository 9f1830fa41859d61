// BBSDEV.DRP: nineteen lines of UTF-8, one value a line, written by today's
// BBSes for a door; it tells the caller's window, character set and a lasting
// key of the user besides what the older files tell. Read as a drop file of
// its own, or beside another one for what that one lacks.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "session/text_drop_layout.h"

namespace kestrel::detail {

namespace {

namespace L = layout::bbsdev;

// A file without a logoff time forces none: the door gives the caller a day.
constexpr double NoLogoffSeconds = 24 * 3600.0;

std::string lower(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Days from 1970-01-01 to a date of the Gregorian calendar.
long days_from_civil(long y, long m, long d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch; nothing for any other text.
std::optional<double> utc_time(std::string_view t) {
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) -> long {
        long n = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            n = n * 10 + (t[i] - '0');
        }
        return n;
    };
    const long y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const long h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return std::nullopt;
    return static_cast<double>(days_from_civil(y, mo, d)) * 86400.0 + static_cast<double>(h * 3600 + mi * 60 + s);
}

struct EncodingRow {
    const char* name;  // lower case
    platform::Charset charset;
};

// The IANA names of what a terminal may take; plain ASCII is served as the
// page it is the lower half of. Any other set is left to the terminal's answer.
// clang-format off
constexpr EncodingRow encodings[] = {
    {"utf-8", platform::Charset::Utf8},    {"utf8", platform::Charset::Utf8},
    {"ibm437", platform::Charset::Cp437},  {"cp437", platform::Charset::Cp437},
    {"437", platform::Charset::Cp437},     {"us-ascii", platform::Charset::Cp437},
};
// clang-format on

void take_encoding(DropFacts& f, std::string_view v) {
    const std::string name = lower(v);
    for (const auto& row : encodings)
        if (name == row.name) f.charset = row.charset;
}

void take_logoff(DropFacts& f, std::string_view v) {
    if (v.empty()) {
        f.seconds_left = NoLogoffSeconds;
        return;
    }
    const auto at = utc_time(v);
    if (!at) return;
    const double left = *at - platform::clock().wall();
    if (left <= 0) {
        f.logoff_passed = true;
        return;
    }
    f.seconds_left = left;
}

// The file is UTF-8; the session's texts are code page 437.
void take_name(std::string& out, std::string_view v) {
    std::string page;
    platform::Utf8Decoder().decode(v, page);
    take::text(out, page);
}

void take_sysop(DropFacts& f, std::string_view v) {
    std::string name;
    take_name(name, v);
    const auto blank = name.find(' ');
    f.sysop_first = name.substr(0, blank);
    f.sysop_last = blank == std::string::npos ? std::string() : name.substr(blank + 1);
}

const TextField fields[] = {
    {L::Version, "version", [](DropFacts& f, std::string_view v) { f.version = std::string(v); }},
    {L::CommType, "communications type", [](DropFacts& f, std::string_view v) { f.comm_kind = lower(v); }},
    {L::CommParam, "socket", [](DropFacts& f, std::string_view v) { take::number(f.handle, v, 0, 65535); }},
    {L::Alias, "user name", [](DropFacts& f, std::string_view v) { take_name(f.alias, v); }},
    {L::UserKey, "user key", [](DropFacts& f, std::string_view v) { f.user_key = std::string(v); }},
    {L::Width, "width", [](DropFacts& f, std::string_view v) { take::number(f.columns, v, 1, 9999); }},
    {L::Height, "height", [](DropFacts& f, std::string_view v) { take::number(f.rows, v, 1, 9999); }},
    {L::Ansi, "ANSI",
     [](DropFacts& f, std::string_view v) {
         if (auto yes = field::yes_no(v)) f.graphics = *yes ? Graphics::Ansi : Graphics::None;
     }},
    {L::Logoff, "logoff time", take_logoff},
    {L::Encoding, "encoding", take_encoding},
    {L::BbsVersion, "BBS software", [](DropFacts& f, std::string_view v) { take_name(f.bbs_id, v); }},
    {L::BbsName, "BBS name", [](DropFacts& f, std::string_view v) { take_name(f.bbs_name, v); }},
    {L::SysopName, "sysop name", take_sysop},
    {L::Access, "access level", [](DropFacts& f, std::string_view v) { take::text(f.security, v); }},
    {L::Node, "node", [](DropFacts& f, std::string_view v) { take::number(f.node, v, 0, 32767); }},
};

// Version 1 of the format; a later minor version only adds lines.
bool version_read(const DropFacts& f) { return f.version == "1" || f.version.rfind("1.", 0) == 0; }

const Requirement required[] = {
    {L::Version, [](const DropFacts& f) { return !version_read(f); }},
    {L::CommType, [](const DropFacts& f) { return f.line == LineKind::Unknown; }},
    {L::Alias, [](const DropFacts& f) { return f.full_name.empty(); }},
    {L::Logoff, [](const DropFacts& f) { return !f.seconds_left; }},
    {L::Node, [](const DropFacts& f) { return f.node < 0; }},
};

void finish(DropFacts& f, const std::string&) {
    f.full_name = f.alias;
    if (f.comm_kind == "local") {
        f.line = LineKind::Local;
    } else if (f.line_given) {
        // The sysop's line stands for whatever the file names.
        f.line = LineKind::ComPort;
        f.com_port = 1;
    } else if (f.comm_kind == "stdio") {
        f.line = LineKind::Stdio;
    } else if (f.comm_kind == "socket" && f.handle >= 0) {
        f.line = LineKind::Socket;
        f.socket = f.handle;
    }
    // The serial kinds name hardware of the BBS's machine: the sysop gives
    // the line with --line or KESTREL_COM1.
}

const TextFormat format{"BBSDEV.DRP", L::Lines, fields, required, finish};

}  // namespace

const TextFormat& bbsdev_format() { return format; }

void read_bbsdev_supplement() {
    std::string path;
    if (const char* named = std::getenv("BBSDEV_DRP"); named && *named) {
        path = named;
    } else {
        const std::string& drop = session_state.DROPFILE;
        const auto slash = drop.rfind('/');
        path = (slash == std::string::npos ? std::string() : drop.substr(0, slash + 1)) + "BBSDEV.DRP";
    }
    int16_t found = 0;
    QEXIST(path, found);
    if (found == 0) return;
    const FactsRead read = read_facts(format, read_drop_lines(path, L::Lines), path, true);
    // Only a file of the format's own version says anything.
    if (!version_read(read.facts)) return;
    take_terminal(read.facts);
}

}  // namespace kestrel::detail
