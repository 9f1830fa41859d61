/*
 * Builds the text of three line-numbered drop files from one caller description and writes the
 * chosen ones to disk. Each builder fills a fixed-length list of lines by position, using the line
 * numbers of the layout headers, and then joins them into one string. Small helpers turn the
 * caller's fields into the spellings the formats share, so the three files agree about port, speed
 * and names. The writing function at the end picks builders by bit flag and hands each result to
 * the common file writer.
 */
#include "text_dropfiles.h"

#include <algorithm>

#include "session/text_drop_layout.h"

namespace dropfiles {

namespace {

namespace d32 = kestrel::layout::door32;
namespace ds = kestrel::layout::doorsys;
namespace di = kestrel::layout::dorinfo;

// Lines 1 to count, placed by line number, each ended by CR LF.
class Lines {
public:
    explicit Lines(int count) : lines_(static_cast<std::size_t>(count)) {}
    // Lines count from 1 while the vector counts from 0. A number outside the file, 0 included,
    // makes at() throw std::out_of_range instead of writing elsewhere.
    void set(int line, std::string text) { lines_.at(static_cast<std::size_t>(line - 1)) = std::move(text); }
    std::string text() const {
        std::string out;
        // A line never set still goes out as a bare CR LF, so the lines after it keep their
        // numbers.
        for (const auto& l : lines_) out += l + "\r\n";
        return out;
    }

private:
    std::vector<std::string> lines_;
};

std::string yes_no(bool on) { return on ? "Y" : "N"; }

// YYMMDD as MM-DD-YY; none gives 00-00-00.
std::string month_day_year(const std::string& yymmdd) {
    // Only the length is checked, not the digits: "940101" becomes "01-01-94", and an empty expiry
    // takes the zero form.
    if (yymmdd.size() != 6) return "00-00-00";
    return yymmdd.substr(2, 2) + "-" + yymmdd.substr(4, 2) + "-" + yymmdd.substr(0, 2);
}

// A local caller gets 0 whatever com_port holds; otherwise the digit character becomes its value,
// '2' giving 2.
int com_number(const Caller& c) { return c.local ? 0 : c.com_port - '0'; }

std::string port_speed(const Caller& c) { return c.port_speed.empty() ? c.speed : c.port_speed; }

// Without a blank, find gives npos and substr returns the whole name.
std::string first_word(const std::string& name) { return name.substr(0, name.find(' ')); }

// Splits at the first blank only: "ANN VAN DOE" gives "VAN DOE", and a one-word name gives an
// empty last name.
std::string after_first_word(const std::string& name) {
    auto blank = name.find(' ');
    return blank == std::string::npos ? std::string() : name.substr(blank + 1);
}

}  // namespace

std::string door32_sys(const Caller& c, const TextExtras& x) {
    Lines l(d32::Lines);
    // Socket 0 is a valid descriptor, so only negative values mean none.
    const bool socket = !c.local && x.socket >= 0;
    // For a caller on COM1, socket 5 gives the telnet type with handle 5; without a socket it is
    // the serial type with handle 1.
    l.set(d32::CommType, std::to_string(com_number(c) == 0 ? d32::Local : socket ? d32::Telnet : d32::Serial));
    l.set(d32::CommHandle, std::to_string(socket ? x.socket : com_number(c)));
    l.set(d32::Speed, c.local ? "0" : port_speed(c));
    l.set(d32::BbsId, x.bbs_id);
    l.set(d32::UserRecord, std::to_string(c.record));
    l.set(d32::RealName, c.full_name);
    l.set(d32::Alias, x.alias.empty() ? c.full_name : x.alias);
    l.set(d32::Security, std::to_string(c.security));
    l.set(d32::MinutesLeft, std::to_string(c.minutes_left));
    l.set(d32::Emulation, c.graphics == 'Y' ? "1" : "0");
    l.set(d32::Node, std::to_string(c.node));
    return l.text();
}

std::string door_sys(const Caller& c, const TextExtras& x) {
    Lines l(ds::Lines);
    // The connect speed, kept apart from the port speed set below: a 2400 caller on a port locked
    // at 38400 shows both numbers.
    const std::string speed = c.local ? "0" : c.speed;
    // The lines the toolkit reads first, then plausible values for the rest.
    l.set(ds::ComPort, "COM" + std::to_string(com_number(c)) + ":");
    l.set(ds::Speed, speed);
    l.set(ds::DataBits, c.graphics == '7' ? "7" : "8");
    l.set(ds::Node, std::to_string(c.node));
    l.set(ds::PortSpeed, c.local ? "0" : port_speed(c));
    l.set(ds::Display, yes_no(c.display));
    l.set(ds::Printer, "N");
    l.set(ds::PageBell, yes_no(c.page_bell));
    l.set(ds::CallerAlarm, yes_no(c.alarm));
    l.set(ds::FullName, c.full_name);
    l.set(ds::City, c.city);
    l.set(ds::HomePhone, c.home_phone);
    l.set(ds::BusinessPhone, c.business_phone);
    l.set(ds::Password, c.password);
    l.set(ds::Security, std::to_string(c.security));
    l.set(ds::TimesOn, std::to_string(c.times_on));
    l.set(ds::LastOn, month_day_year(c.last_on));
    // Derived from the same minutes as the next line so that the two agree: 60 minutes give 3600.
    l.set(ds::SecondsLeft, std::to_string(c.minutes_left * 60));
    l.set(ds::MinutesLeft, std::to_string(c.minutes_left));
    l.set(ds::Graphics, c.graphics == 'Y' ? "GR" : c.graphics == '7' ? "7E" : "NG");
    l.set(ds::PageLength, "23");
    l.set(22, "N");  // expert mode
    l.set(23, "1");  // conferences registered in
    l.set(24, std::to_string(c.conference));
    l.set(ds::Expiry, month_day_year(c.expiry));
    l.set(ds::UserRecord, std::to_string(c.record));
    l.set(27, "Z");  // default protocol
    l.set(ds::Uploads, std::to_string(c.uploads));
    l.set(ds::Downloads, std::to_string(c.downloads));
    l.set(30, "0");         // kilobytes downloaded today
    l.set(31, "999999");    // daily kilobyte limit
    l.set(32, "01-01-70");  // birth date
    l.set(33, "/bbs/");     // main directory
    l.set(34, "/bbs/gen/");
    l.set(35, x.sysop);
    l.set(ds::Alias, x.alias.empty() ? c.full_name : x.alias);
    l.set(ds::EventTime, c.event_time);
    l.set(ds::ErrorCorrected, yes_no(c.error_corrected));
    l.set(39, "N");  // ANSI caller in NG mode
    l.set(40, "Y");  // record locking
    l.set(41, "7");  // default colour
    l.set(42, "0");  // time credits
    l.set(43, month_day_year(c.last_scan));
    l.set(44, c.logon_time);
    l.set(45, "00:00");  // time of the last call
    l.set(46, "999");    // daily file limit
    l.set(47, "0");      // files today
    l.set(48, "0");      // kilobytes uploaded
    l.set(49, "0");      // kilobytes downloaded
    l.set(50, c.comment1);
    l.set(51, "0");  // doors opened
    l.set(52, "0");  // messages left
    return l.text();
}

std::string dorinfo_def(const Caller& c, const TextExtras& x) {
    Lines l(di::Lines);
    l.set(di::BbsName, x.bbs_name);
    l.set(di::SysopFirst, first_word(x.sysop));
    l.set(di::SysopLast, after_first_word(x.sysop));
    l.set(di::ComPort, "COM" + std::to_string(com_number(c)));
    // Speed and framing share one line, such as "38400 BAUD,N,8,1"; graphics '7' selects even
    // parity with 7 data bits.
    l.set(di::Speed,
          (c.local ? std::string("0") : port_speed(c)) + (c.graphics == '7' ? " BAUD,E,7,1" : " BAUD,N,8,1"));
    l.set(di::Network, "0");
    l.set(di::FirstName, first_word(c.full_name));
    l.set(di::LastName, after_first_word(c.full_name));
    l.set(di::City, c.city);
    l.set(di::Graphics, c.graphics == 'Y' ? "1" : "0");
    l.set(di::Security, std::to_string(c.security));
    l.set(di::MinutesLeft, std::to_string(c.minutes_left));
    return l.text();
}

// A negative node is raised to 0, which keeps a minus sign out of the name.
std::string dorinfo_name(int node) { return "DORINFO" + std::to_string(std::max(node, 0)) + ".DEF"; }

std::vector<std::string> write_text_files(const Caller& c, const TextExtras& x, const std::string& dir,
                                          unsigned which) {
    struct Kind {
        unsigned bit;
        std::string name;
        std::string (*content)(const Caller&, const TextExtras&);
    };
    // The order here is the order of writing and of the returned paths; a further format needs its
    // own bit and a builder with the same signature.
    const Kind kinds[] = {
        {Door32, "DOOR32.SYS", door32_sys},
        {DoorSys, "DOOR.SYS", door_sys},
        {DorInfo, dorinfo_name(c.node), dorinfo_def},
    };
    std::vector<std::string> paths;
    for (const auto& k : kinds) {
        // Bits of the PCBoard files match no row and are ignored, so a combined mask can be
        // passed.
        if (!(which & k.bit)) continue;
        paths.push_back(join(dir, k.name));
        // If this throws, files written earlier in the loop stay on disk and no paths are
        // returned.
        write_file(paths.back(), k.content(c, x));
    }
    return paths;
}

}  // namespace dropfiles
