// DORINFOx.DEF: short lines of the caller and the BBS; the node is the x in
// the file's name.
#include <cctype>

#include "kestrel/kestrel.h"
#include "session/text_drop_file.h"
#include "session/text_drop_layout.h"

namespace kestrel::detail {

namespace {

namespace L = layout::dorinfo;

const TextField fields[] = {
    {L::BbsName, "BBS name", [](DropFacts& f, std::string_view v) { take::text(f.bbs_name, v); }},
    {L::SysopFirst, "sysop first name", [](DropFacts& f, std::string_view v) { take::text(f.sysop_first, v); }},
    {L::SysopLast, "sysop last name", [](DropFacts& f, std::string_view v) { take::text(f.sysop_last, v); }},
    {L::ComPort, "COM port", take::com_line},
    {L::Speed, "speed",
     [](DropFacts& f, std::string_view v) {
         take::speed(f.speed, v);
         if (f.speed == "0") f.speed.clear();  // "0 BAUD" of a local session
     }},
    {L::FirstName, "caller first name", [](DropFacts& f, std::string_view v) { take::text(f.first_name, v); }},
    {L::LastName, "caller last name", [](DropFacts& f, std::string_view v) { take::text(f.last_name, v); }},
    {L::City, "city", [](DropFacts& f, std::string_view v) { take::text(f.city, v); }},
    {L::Graphics, "graphics",
     [](DropFacts& f, std::string_view v) {
         // 1 ANSI, 2 Avatar (which ANSI terminals also are); some BBSes write -1 for ANSI.
         if (auto n = field::whole(v)) f.graphics = *n == 0 ? Graphics::None : Graphics::Ansi;
     }},
    {L::Security, "security level", [](DropFacts& f, std::string_view v) { take::count(f.security, v); }},
    {L::MinutesLeft, "minutes left", take::minutes_left},
};

const Requirement required[] = {
    {L::ComPort, [](const DropFacts& f) { return f.line == LineKind::Unknown; }},
    {L::FirstName, [](const DropFacts& f) { return f.full_name.empty(); }},
    {L::MinutesLeft, [](const DropFacts& f) { return !f.seconds_left; }},
};

// DORINFO1.DEF is node 1; nodes past 9 are written as DORINFO10.DEF or with a
// letter, DORINFOA.DEF for 10. A name without either is node 1.
int node_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    UCONV(name);
    const std::string stem = "DORINFO";
    auto dot = name.find('.');
    if (name.compare(0, stem.size(), stem) != 0 || dot == std::string::npos || dot <= stem.size()) return 1;
    const std::string x = name.substr(stem.size(), dot - stem.size());
    if (x.size() == 1 && x[0] >= 'A' && x[0] <= 'Z') return 10 + (x[0] - 'A');
    auto n = field::whole(x);
    return n && *n >= 0 && *n <= 32767 ? static_cast<int>(*n) : 1;
}

void finish(DropFacts& f, const std::string& path) {
    f.full_name = field::name(f.first_name + " " + f.last_name);
    f.node = node_of(path);
}

const TextFormat format{"DORINFOx.DEF", L::Lines, fields, required, finish};

}  // namespace

const TextFormat& dorinfo_format() { return format; }

}  // namespace kestrel::detail
