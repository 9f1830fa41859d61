// DOOR.SYS: the 52-line file nearly every BBS writes.
#include "kestrel/kestrel.h"
#include "session/text_drop_file.h"
#include "session/text_drop_layout.h"

namespace kestrel::detail {

namespace {

namespace L = layout::doorsys;

// Whatever field::yes_no() makes of the text replaces the earlier value. The optional keeps a flag
// whose line was never taken apart from one that was read as false.
void flag(std::optional<bool>& out, std::string_view v) { out = field::yes_no(v); }

// clang-format off
const TextField fields[] = {
    {L::ComPort, "COM port", take::com_line},
    {L::Speed, "speed", [](DropFacts& f, std::string_view v) { take::speed(f.speed, v); }},
    {L::Node, "node", [](DropFacts& f, std::string_view v) { take::number(f.node, v, 0, 32767); }},
    {L::PortSpeed, "port speed", [](DropFacts& f, std::string_view v) { take::speed(f.port_speed, v); }},
    {L::Display, "screen display", [](DropFacts& f, std::string_view v) { flag(f.display, v); }},
    {L::PageBell, "page bell", [](DropFacts& f, std::string_view v) { flag(f.page_bell, v); }},
    {L::CallerAlarm, "caller alarm", [](DropFacts& f, std::string_view v) { flag(f.alarm, v); }},
    {L::FullName, "full name", [](DropFacts& f, std::string_view v) { take::text(f.full_name, v); }},
    {L::City, "city", [](DropFacts& f, std::string_view v) { take::text(f.city, v); }},
    {L::HomePhone, "home phone", [](DropFacts& f, std::string_view v) { take::text(f.home_phone, v); }},
    {L::BusinessPhone, "business phone",
     [](DropFacts& f, std::string_view v) { take::text(f.business_phone, v); }},
    {L::Security, "security level", [](DropFacts& f, std::string_view v) { take::count(f.security, v); }},
    {L::TimesOn, "times on", [](DropFacts& f, std::string_view v) { take::count(f.times_on, v); }},
    {L::LastOn, "last date called", [](DropFacts& f, std::string_view v) { take::date(f.last_on, v); }},
    {L::SecondsLeft, "seconds left",
     [](DropFacts& f, std::string_view v) {
         // Text that is not a whole number leaves seconds_left as it was, which is what lets the
         // minutes row step in.
         if (auto n = field::whole(v)) f.seconds_left = static_cast<double>(*n);
     }},
    // Minutes count only where the seconds are missing or not a number.
    {L::MinutesLeft, "minutes left",
     [](DropFacts& f, std::string_view v) {
         // The test sees only what has been taken so far, so the seconds row has to be handled
         // before this one. With 1800 seconds and 45 minutes in the file, 1800 stays.
         if (!f.seconds_left) take::minutes_left(f, v);
     }},
    {L::Graphics, "graphics",
     [](DropFacts& f, std::string_view v) {
         // The view is copied because UCONV changes its string in place; after it the codes match
         // in either case.
         std::string g = field::trimmed(v);
         UCONV(g);
         // Any other text, an empty line included, becomes Unknown and not None, so a missing
         // answer is not mistaken for a caller without graphics.
         f.graphics = g == "GR" ? Graphics::Ansi : g == "NG" ? Graphics::None : g == "7E" ? Graphics::SevenBit
                                                                                          : Graphics::Unknown;
     }},
    {L::Expiry, "expiry date", [](DropFacts& f, std::string_view v) { take::date(f.expiry, v); }},
    {L::UserRecord, "user record",
     [](DropFacts& f, std::string_view v) { take::number(f.user_record, v, 0, 32767); }},
    {L::Uploads, "uploads", [](DropFacts& f, std::string_view v) { take::count(f.uploads, v); }},
    {L::Downloads, "downloads", [](DropFacts& f, std::string_view v) { take::count(f.downloads, v); }},
    {L::Alias, "alias", [](DropFacts& f, std::string_view v) { take::text(f.alias, v); }},
    {L::ErrorCorrected, "error-correcting connection",
     [](DropFacts& f, std::string_view v) { flag(f.error_corrected, v); }},
};
// clang-format on

const Requirement required[] = {
    {L::ComPort, [](const DropFacts& f) { return f.line == LineKind::Unknown; }},
    {L::Node, [](const DropFacts& f) { return f.node < 0; }},
    {L::FullName, [](const DropFacts& f) { return f.full_name.empty(); }},
    {L::MinutesLeft, [](const DropFacts& f) { return !f.seconds_left; }},
};

// The alias stands in for an empty full name, so the full-name requirement, tested after this,
// fails only when both are empty.
void finish(DropFacts& f, const std::string&) {
    if (f.full_name.empty()) f.full_name = f.alias;
}

// Ties the tables and finish() to the file's name and line count. It stands below the arrays
// because it refers to them.
const TextFormat format{"DOOR.SYS", L::Lines, fields, required, finish};

}  // namespace

// The object lives as long as the program, so the reference may be kept.
const TextFormat& doorsys_format() { return format; }

}  // namespace kestrel::detail
