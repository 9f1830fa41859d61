// DOOR32.SYS: eleven lines, with the caller's socket handed over by the BBS.
#include "session/text_drop_file.h"
#include "session/text_drop_layout.h"

namespace kestrel::detail {

namespace {

namespace L = layout::door32;

bool take_number(std::string_view v, long lo, long hi, long& out) {
    auto n = field::whole(v);
    if (!n || *n < lo || *n > hi) return false;
    out = *n;
    return true;
}

const TextField fields[] = {
    {L::CommType, "comm type",
     [](DropFacts& f, std::string_view v) {
         long n = 0;
         if (!take_number(v, L::Local, L::Telnet, n)) return false;
         f.comm_type = static_cast<int>(n);
         return true;
     }},
    {L::CommHandle, "COM port or socket", [](DropFacts& f, std::string_view v) { return take_number(v, 0, 65535, f.handle); }},
    {L::Speed, "speed",
     [](DropFacts& f, std::string_view v) {
         f.speed = field::speed(v);
         return !f.speed.empty();
     }},
    {L::BbsId, "BBS name and version",
     [](DropFacts& f, std::string_view v) {
         f.bbs_id = field::name(v);
         return true;
     }},
    {L::UserRecord, "user record",
     [](DropFacts& f, std::string_view v) {
         long n = 0;
         if (!take_number(v, 0, 32767, n)) return false;
         f.user_record = static_cast<int>(n);
         return true;
     }},
    {L::RealName, "real name",
     [](DropFacts& f, std::string_view v) {
         f.full_name = field::name(v);
         return !f.full_name.empty();
     }},
    {L::Alias, "alias",
     [](DropFacts& f, std::string_view v) {
         f.alias = field::name(v);
         return !f.alias.empty();
     }},
    {L::Security, "security level",
     [](DropFacts& f, std::string_view v) {
         long n = 0;
         if (!take_number(v, 0, 65535, n)) return false;
         f.security = std::to_string(n);
         return true;
     }},
    {L::MinutesLeft, "minutes left",
     [](DropFacts& f, std::string_view v) {
         long n = 0;
         if (!take_number(v, -32768, 32767, n)) return false;
         f.seconds_left = static_cast<double>(n) * 60;
         return true;
     }},
    {L::Emulation, "emulation",
     [](DropFacts& f, std::string_view v) {
         long n = 0;
         if (!take_number(v, 0, 4, n)) return false;
         // Avatar, RIP and MaxGfx terminals all speak ANSI.
         f.graphics = n == 0 ? Graphics::None : Graphics::Ansi;
         return true;
     }},
    {L::Node, "node",
     [](DropFacts& f, std::string_view v) {
         long n = 0;
         if (!take_number(v, 0, 32767, n)) return false;
         f.node = static_cast<int>(n);
         return true;
     }},
};

const Requirement required[] = {
    {L::CommType, [](const DropFacts& f) { return f.comm_type < 0; }},
    {L::CommHandle, [](const DropFacts& f) { return f.comm_type > 0 && f.line == LineKind::Unknown; }},
    {L::RealName, [](const DropFacts& f) { return f.full_name.empty(); }},
    {L::MinutesLeft, [](const DropFacts& f) { return !f.seconds_left; }},
    {L::Node, [](const DropFacts& f) { return f.node < 0; }},
};

void finish(DropFacts& f, const std::string&) {
    if (f.full_name.empty()) f.full_name = f.alias;
    if (f.comm_type == L::Local) {
        f.line = LineKind::Local;
    } else if (f.comm_type == L::Serial && f.handle >= 1 && f.handle <= 99) {
        f.line = LineKind::ComPort;
        f.com_port = static_cast<int>(f.handle);
    } else if (f.comm_type == L::Telnet && f.handle >= 0) {
        f.line = LineKind::Socket;
        f.socket = static_cast<int>(f.handle);
    }
}

const TextFormat format{"DOOR32.SYS", L::Lines, fields, required, finish};

}  // namespace

const TextFormat& door32_format() { return format; }

}  // namespace kestrel::detail
