// DOOR32.SYS: eleven lines, with the caller's socket handed over by the BBS.
#include "session/text_drop_file.h"
#include "session/text_drop_layout.h"

namespace kestrel::detail {

namespace {

namespace L = layout::door32;

// clang-format off
const TextField fields[] = {
    {L::CommType, "comm type",
     [](DropFacts& f, std::string_view v) { take::number(f.comm_type, v, L::Local, L::Telnet); }},
    {L::CommHandle, "COM port or socket",
     [](DropFacts& f, std::string_view v) { take::number(f.handle, v, 0, 65535); }},
    {L::Speed, "speed", [](DropFacts& f, std::string_view v) { take::speed(f.speed, v); }},
    {L::BbsId, "BBS name and version", [](DropFacts& f, std::string_view v) { take::text(f.bbs_id, v); }},
    {L::UserRecord, "user record",
     [](DropFacts& f, std::string_view v) { take::number(f.user_record, v, 0, 32767); }},
    {L::RealName, "real name", [](DropFacts& f, std::string_view v) { take::text(f.full_name, v); }},
    {L::Alias, "alias", [](DropFacts& f, std::string_view v) { take::text(f.alias, v); }},
    {L::Security, "security level", [](DropFacts& f, std::string_view v) { take::count(f.security, v); }},
    {L::MinutesLeft, "minutes left", take::minutes_left},
    {L::Emulation, "emulation",
     [](DropFacts& f, std::string_view v) {
         // Parsing into a local first means a value outside 0 to 4 leaves graphics untouched: 0
         // gives None, 3 gives Ansi.
         int n = 0;
         // Avatar, RIP and MaxGfx terminals all speak ANSI.
         if (take::number(n, v, 0, 4)) f.graphics = n == 0 ? Graphics::None : Graphics::Ansi;
     }},
    {L::Node, "node", [](DropFacts& f, std::string_view v) { take::number(f.node, v, 0, 32767); }},
};
// clang-format on

const Requirement required[] = {
    {L::CommType, [](const DropFacts& f) { return f.comm_type < 0; }},
    {L::CommHandle, [](const DropFacts& f) { return f.comm_type > 0 && f.line == LineKind::Unknown; }},
    {L::RealName, [](const DropFacts& f) { return f.full_name.empty(); }},
    {L::MinutesLeft, [](const DropFacts& f) { return !f.seconds_left; }},
    {L::Node, [](const DropFacts& f) { return f.node < 0; }},
};

void finish(DropFacts& f, const std::string&) {
    if (f.full_name.empty()) f.full_name = f.alias;
    if (f.line_given) {
        // The sysop's line is COM1's, whatever lines 1 and 2 hold: ENiGMA
        // writes -1 on line 2, and BBSes that hand a caller over on standard
        // input and output write comm type 0.
        f.line = LineKind::ComPort;
        f.com_port = 1;
    } else if (f.comm_type == L::Local) {
        f.line = LineKind::Local;
    } else if (f.comm_type == L::Serial && f.handle >= 1 && f.handle <= 99) {
        f.line = LineKind::ComPort;
        f.com_port = f.handle;
    } else if (f.comm_type == L::Telnet && f.handle >= 0) {
        f.line = LineKind::Socket;
        f.socket = f.handle;
    }
}

const TextFormat format{"DOOR32.SYS", L::Lines, fields, required, finish};

}  // namespace

const TextFormat& door32_format() { return format; }

}  // namespace kestrel::detail
