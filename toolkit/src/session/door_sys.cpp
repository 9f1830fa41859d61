// DOOR.SYS: the 52-line file nearly every BBS writes.
#include "kestrel/kestrel.h"
#include "session/text_drop_file.h"
#include "session/text_drop_layout.h"

namespace kestrel::detail {

namespace {

namespace L = layout::doorsys;

// A count shown on the status lines: a number, as its decimal text.
bool count(std::string& out, std::string_view v) {
    auto n = field::whole(v);
    if (!n || *n < 0) return false;
    out = std::to_string(*n);
    return true;
}

bool flag(std::optional<bool>& out, std::string_view v) {
    out = field::yes_no(v);
    return out.has_value();
}

bool text(std::string& out, std::string_view v) {
    out = field::name(v);
    return !out.empty();
}

const TextField fields[] = {
    {L::ComPort, "COM port",
     [](DropFacts& f, std::string_view v) {
         auto port = field::com_port(v);
         if (!port) return false;
         f.line = *port == 0 ? LineKind::Local : LineKind::ComPort;
         f.com_port = *port;
         return true;
     }},
    {L::Speed, "speed",
     [](DropFacts& f, std::string_view v) {
         f.speed = field::speed(v);
         return !f.speed.empty();
     }},
    {L::Node, "node",
     [](DropFacts& f, std::string_view v) {
         auto n = field::whole(v);
         if (!n || *n < 0 || *n > 32767) return false;
         f.node = static_cast<int>(*n);
         return true;
     }},
    {L::PortSpeed, "port speed",
     [](DropFacts& f, std::string_view v) {
         f.port_speed = field::speed(v);
         return !f.port_speed.empty();
     }},
    {L::Display, "screen display", [](DropFacts& f, std::string_view v) { return flag(f.display, v); }},
    {L::PageBell, "page bell", [](DropFacts& f, std::string_view v) { return flag(f.page_bell, v); }},
    {L::CallerAlarm, "caller alarm", [](DropFacts& f, std::string_view v) { return flag(f.alarm, v); }},
    {L::FullName, "full name", [](DropFacts& f, std::string_view v) { return text(f.full_name, v); }},
    {L::City, "city", [](DropFacts& f, std::string_view v) { return text(f.city, v); }},
    {L::HomePhone, "home phone", [](DropFacts& f, std::string_view v) { return text(f.home_phone, v); }},
    {L::BusinessPhone, "business phone", [](DropFacts& f, std::string_view v) { return text(f.business_phone, v); }},
    {L::Security, "security level", [](DropFacts& f, std::string_view v) { return count(f.security, v); }},
    {L::TimesOn, "times on", [](DropFacts& f, std::string_view v) { return count(f.times_on, v); }},
    {L::LastOn, "last date called",
     [](DropFacts& f, std::string_view v) {
         auto d = field::date(v);
         f.last_on = d.value_or("");
         return d.has_value();
     }},
    {L::SecondsLeft, "seconds left",
     [](DropFacts& f, std::string_view v) {
         auto n = field::whole(v);
         if (!n) return false;
         f.seconds_left = static_cast<double>(*n);
         return true;
     }},
    // Minutes count only where the seconds are missing or not a number.
    {L::MinutesLeft, "minutes left",
     [](DropFacts& f, std::string_view v) {
         auto n = field::whole(v);
         if (!n) return false;
         if (!f.seconds_left) f.seconds_left = static_cast<double>(*n) * 60;
         return true;
     }},
    {L::Graphics, "graphics",
     [](DropFacts& f, std::string_view v) {
         std::string g = field::trimmed(v);
         UCONV(g);
         f.graphics = g == "GR" ? Graphics::Ansi : g == "NG" ? Graphics::None : g == "7E" ? Graphics::SevenBit
                                                                                          : Graphics::Unknown;
         return f.graphics != Graphics::Unknown;
     }},
    {L::Expiry, "expiry date",
     [](DropFacts& f, std::string_view v) {
         auto d = field::date(v);
         f.expiry = d.value_or("");
         return d.has_value();
     }},
    {L::UserRecord, "user record",
     [](DropFacts& f, std::string_view v) {
         auto n = field::whole(v);
         if (!n || *n < 0 || *n > 32767) return false;
         f.user_record = static_cast<int>(*n);
         return true;
     }},
    {L::Uploads, "uploads", [](DropFacts& f, std::string_view v) { return count(f.uploads, v); }},
    {L::Downloads, "downloads", [](DropFacts& f, std::string_view v) { return count(f.downloads, v); }},
    {L::Alias, "alias", [](DropFacts& f, std::string_view v) { return text(f.alias, v); }},
    {L::ErrorCorrected, "error-correcting connection",
     [](DropFacts& f, std::string_view v) { return flag(f.error_corrected, v); }},
};

const Requirement required[] = {
    {L::ComPort, [](const DropFacts& f) { return f.line == LineKind::Unknown; }},
    {L::Node, [](const DropFacts& f) { return f.node < 0; }},
    {L::FullName, [](const DropFacts& f) { return f.full_name.empty(); }},
    {L::MinutesLeft, [](const DropFacts& f) { return !f.seconds_left; }},
};

void finish(DropFacts& f, const std::string&) {
    if (f.full_name.empty()) f.full_name = f.alias;
}

const TextFormat format{"DOOR.SYS", L::Lines, fields, required, finish};

}  // namespace

const TextFormat& doorsys_format() { return format; }

}  // namespace kestrel::detail
