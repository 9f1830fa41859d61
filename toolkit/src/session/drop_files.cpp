// PCBOARD.SYS, PCBOARD.DAT and USERS: read at start-up, PCBOARD.SYS written
// back at exit; SET_SYSFIELDS.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "session/pcboard_layout.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

namespace kestrel {

namespace detail {

namespace {

using channels::WorkChannel;
using layout::at;
namespace sysf = layout::sys;
namespace userf = layout::users;

// Items are fetched by number without a range check, so this must not fall below the highest one
// used, 110.
constexpr int DatItems = 150;
const std::string EchoCyan = "\x1b[0;1;36m";

std::string trimmed(std::string s) {
    TRUN(s);
    return s;
}

// An exact match: blanks, " 0" or a padded "-1 " all count as off.
bool flag_on(const std::string& field) { return field == "-1"; }

// Fails unless channel 2 holds a record long enough for the PCBOARD.SYS layout.
void check_sys_layout() {
    // The length is that of the record open on the channel, so this runs between the open and the
    // first use of a layout offset.
    if (channels::record_length(WorkChannel) < sysf::RecordLength)
        raise_failure(fail::FieldOverflow, "PCBOARD.SYS shorter than its record layout");
}

// Reads the copy in memory, so PCBSYS must already be loaded and padded to the record's length.
std::string sys_text(sysf::Id id) { return layout::text(session_state.PCBSYS, at(id)); }

// Needs USERREC to be set already, because record 1 makes the caller the sysop.
void take_names() {
    // NAMEG() works on SB.ANSWER, which serves here as its input and output; what it held before
    // is lost.
    SB.ANSWER = sys_text(sysf::FullName);
    NAMEG();
    SB.FULLNAME = SB.ANSWER;
    SB.FIRSTNAME = trimmed(sys_text(sysf::FirstName));
    // Everything after the first blank is the last name: "MARY ANN SMITH" gives "ANN SMITH", and a
    // single word gives an empty one.
    auto blank = SB.FULLNAME.find(' ');
    SB.LASTNAME = blank == std::string::npos ? std::string() : trimmed(SB.FULLNAME.substr(blank + 1));
    // The sysop's first and last names come from the configured ones, while FULLNAME keeps the
    // name from the file.
    if (session_state.USERREC == 1) {
        SB.SYSOPCALL = 1;
        SB.FIRSTNAME = SB.SYSOPFIRST;
        SB.LASTNAME = SB.SYSOPLAST;
    }
}

void take_com_port() {
    struct Port {
        char byte;
        int16_t number;
    };
    static constexpr Port ports[] = {{'0', 0}, {'1', 1}, {'2', 2}};
    // The field holds a digit as a character, not a binary number. An empty text yields a null
    // character at b[0], matches no row and stops start-up.
    const std::string b = sys_text(sysf::ComPort);
    for (const auto& p : ports) {
        if (b[0] == p.byte) {
            session_state.COMPORT = p.number;
            return;
        }
    }
    startup_stop({"Invalid COM port value in PCBOARD.SYS"});
}

// Seconds the caller may stay: the minutes left, cut short by an active event
// that may not slide, with two minutes kept clear before it. An event time not
// later than now is tomorrow's; one less than two minutes away leaves 60 s.
void take_allowance() {
    // The full time is set first because the min() below starts from ALLOWED.
    set_time_allowed(layout::int16(session_state.PCBSYS, at(sysf::MinutesLeft)) * 60.0);
    if (!flag_on(sys_text(sysf::EventActive)) || sys_text(sysf::EventSlide) != " 0") return;
    const std::string hhmm = sys_text(sysf::EventTime);
    double event = numeric_value(hhmm.substr(0, 2)) * 3600 + numeric_value(hhmm.substr(3, 2)) * 60;
    // At 23:00 (82800) an event at 02:30 (9000) is 3600 + 9000 - 120 = 12480 s away. One at 23:01
    // gives 60 - 120 = -60, which the floor below lifts to 60.
    double to_event = (event > SB.NOW ? event - SB.NOW : (86400 - SB.NOW) + event) - 120;
    set_time_allowed(std::max(std::min(supervision_state.ALLOWED, to_event), 60.0));
}

// PCBOARD.DAT holds one item per line, so item n is line n whatever it holds,
// empty and blank lines included. Leading blanks are skipped; a line that
// starts with a double quote gives the text up to the next one.
std::string dat_item(const std::string& line) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    if (line[start] == '"') {
        std::size_t close = line.find('"', start + 1);
        // A quote that is never closed gives the rest of the line.
        return line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
    }
    // The last non-blank exists here since start was found. "  29 " has start 2 and last 3, so two
    // characters are taken.
    return line.substr(start, line.find_last_not_of(' ') + 1 - start);
}

// Rounds, then limits before the cast, because casting a double outside the type's range is
// undefined: 40000 gives 32767.
int16_t to_int16(double v) {
    const double r = round_half_away(v);
    if (r >= 32767.0) return 32767;
    return r > -32768.0 ? static_cast<int16_t>(r) : int16_t{-32768};
}

// YYMMDD as MM-DD-YY.
std::string month_day_year(const std::string& yymmdd) {
    // "940731" gives "07-31-94".
    return yymmdd.substr(2, 2) + "-" + yymmdd.substr(4, 2) + "-" + yymmdd.substr(0, 2);
}

// Five bytes of eight flags make 40 positions, an X where the flag is set. Flag 7 of byte 1 lands
// at 8 * 1 + 7 = 15.
std::string conference_map(const std::string& bits) {
    std::string map(40, ' ');
    for (std::size_t k = 0; k < 5; ++k) {
        std::string byte = bits.substr(k, 1);
        std::string flags(8, '0');
        QPCBBYTE("R", byte, flags);
        for (std::size_t j = 0; j < 8; ++j)
            if (flags[j] == '1') map[8 * k + j] = 'X';
    }
    return map;
}

}  // namespace

void read_pcboard_sys() {
    const std::string path = session_state.PCBSYSPATH;
    drop_file_check(path);
    tk_step(Site::PcboardSys, loc::PcboardSys, [&] {
        channels::close(WorkChannel);
        // The whole file is treated as one record, so its length serves as the record length here
        // and again when it is written back.
        session_state.PCBSYSLEN = static_cast<std::size_t>(channels::file_length(path));
        if (session_state.PCBSYSLEN < sysf::RecordLength)
            startup_stop({"PCBOARD.SYS: " + path + " holds " + std::to_string(session_state.PCBSYSLEN) +
                          " bytes, less than its record of " + std::to_string(sysf::RecordLength)});
        channels::open_random(WorkChannel, path, session_state.PCBSYSLEN, channels::Access::Read);
        check_sys_layout();
        session_state.PCBSYS = channels::get_record(WorkChannel, 1, true);
        channels::close(WorkChannel);
    });
    // A record that came back short is filled with blanks, so every layout offset stays inside the
    // string.
    if (session_state.PCBSYS.size() < sysf::RecordLength) session_state.PCBSYS.resize(sysf::RecordLength, ' ');

    // The field texts are kept beside the numbers made from them, because write_back_pcboard_sys()
    // stores the texts. Changing SB.DISPLAY alone does not reach the file.
    caller_record.DISPLAYFIELD = sys_text(sysf::Display);
    SB.DISPLAY = flag_on(caller_record.DISPLAYFIELD) ? 1 : 0;
    caller_record.PAGEBELLFIELD = sys_text(sysf::PageBell);
    SB.PAGEBELL = flag_on(caller_record.PAGEBELLFIELD) ? 1 : 0;
    caller_record.BELLMARK = SB.PAGEBELL ? "(B)" : "   ";
    caller_record.ALARMFIELD = sys_text(sysf::Alarm);
    SB.ALARM = flag_on(caller_record.ALARMFIELD) ? 1 : 0;
    caller_record.ALARMMARK = SB.ALARM ? "(A)" : "   ";
    caller_record.SYSOPNEXT = sys_text(sysf::SysopNext);
    session_state.HARDWAREFLOW = flag_on(sys_text(sysf::ErrorCorrected));

    const std::string graphics = sys_text(sysf::Graphics);
    if (graphics == "Y") {
        SB.ANSI = 1;
        caller_record.GRAPHMARK = "(GR)";
        set_caller_echo(EchoCyan);
    } else if (graphics == "7") {
        session_state.DATABITS = 7;
    }

    SB.BAUD = sys_text(sysf::PortSpeed);
    SB.CONNECT = sys_text(sysf::ConnectSpeed);
    SB.LOCAL = trimmed(SB.CONNECT) == "Local" ? 1 : 0;
    // Has to precede take_names(), which tests it.
    session_state.USERREC = layout::int16(session_state.PCBSYS, at(sysf::UserRecord));
    caller_record.LOGONTIME = sys_text(sysf::LogonTime);
    caller_record.CONFNUMBER = std::to_string(layout::byte(session_state.PCBSYS, at(sysf::Conference)));
    take_names();

    unsigned node = layout::byte(session_state.PCBSYS, at(sysf::Node));
    SB.NODE = std::to_string(node);
    // Pads a one-digit node to two columns: 5 becomes "5 ", 12 stays.
    caller_record.NODETEXT = node < 10 ? SB.NODE + " " : SB.NODE;

    take_com_port();
    // Set only once the port has been accepted, since take_com_port() may stop start-up.
    session_state.DROPREAD = true;
    take_allowance();

    if (SB.DISPLAY == 0 && SB.LOCAL == 1) {
        print_local("Your Display [F9] is off and you're in local!");
        print_local("Press [F9] to display screen.");
    }
}

void read_pcboard_dat() {
    const std::string& sys = session_state.PCBSYSPATH;
    // A path already set wins; otherwise the last three characters are exchanged, so PCBOARD.SYS
    // leads to PCBOARD.DAT in the same directory.
    if (session_state.PCBDATPATH.empty() && sys.size() >= 3)
        session_state.PCBDATPATH = sys.substr(0, sys.size() - 3) + "DAT";
    file_check(session_state.PCBDATPATH);
    std::vector<std::string> items;
    tk_step(Site::PcboardDat, loc::PcboardDat, [&] {
        channels::close(WorkChannel);
        // Each run of the body starts from an empty list, or lines from an earlier run would shift
        // the item numbers.
        items.clear();
        channels::open_input(WorkChannel, session_state.PCBDATPATH);
        for (int i = 0; i < DatItems; ++i) items.push_back(dat_item(channels::read_line(WorkChannel)));
        channels::close(WorkChannel);
    });
    items.resize(DatItems);
    // Items are counted from 1, as in PCBOARD.DAT's own numbering.
    auto item = [&](int n) -> const std::string& { return items[static_cast<std::size_t>(n - 1)]; };

    if (item(1).find("14.") == std::string::npos) {
        startup_stop({"You Are Using An Incorrect Version Of KESTREL !", "If You Are Running PCBoard 14.x Or Greater,",
                      "You Must Use KESTREL V3.3"},
                     3.0);
    }

    // read_users() opens this path and both it and the write-back go by NETWORK below, so this
    // file must be read before either.
    session_state.USERSPATH = item(29);
    // Item 110 is lowered by 30 and held to 0 to 7: 36 gives 6, while 20 gives 0.
    set_local_colours(to_int16(numeric_value(item(77))),
                      static_cast<int16_t>(std::clamp(to_int16(numeric_value(item(110))) - 30, 0, 7)), EchoCyan);
    SB.NETWORK = item(90) == "-1" ? 1 : 0;
}

// Needs USERREC from PCBOARD.SYS and the path from PCBOARD.DAT. Lock retries are armed only when
// the file is opened shared.
void read_users() {
    const bool shared = SB.NETWORK == 1;
    if (shared) {
        arm_lock_retries();
        file_check(session_state.USERSPATH);
    }
    std::string rec;
    // The hint stands only while the step runs and is cleared after it, so it does not linger for
    // a later one.
    session_state.HINTS = {"USERS file: " + session_state.USERSPATH + " (PCBOARD.DAT item 29)"};
    tk_step(Site::Users, loc::Users, [&] {
        channels::close(WorkChannel);
        channels::open_random(WorkChannel, session_state.USERSPATH, userf::RecordLength, channels::Access::Read,
                              shared);
        rec = channels::get_record(WorkChannel, session_state.USERREC, true);
        channels::close(WorkChannel);
    });
    session_state.HINTS.clear();
    rec.resize(userf::RecordLength, ' ');
    auto text = [&](userf::Id id) { return layout::text(rec, at(id)); };
    auto number = [&](userf::Id id) { return std::to_string(layout::int16(rec, at(id))); };

    caller_record.BUSPHONE = text(userf::BusinessPhone);
    caller_record.HOMEPHONE = text(userf::HomePhone);
    SB.LASTON = month_day_year(text(userf::LastOn));
    SB.LASTSCAN = text(userf::LastScan);
    caller_record.SECURITY = std::to_string(layout::byte(rec, at(userf::Security)));
    caller_record.TIMESON = number(userf::TimesOn);
    caller_record.UPLOADS = number(userf::Uploads);
    caller_record.DOWNLOADS = number(userf::Downloads);
    caller_record.COMMENT1 = text(userf::Comment1);
    caller_record.COMMENT2 = text(userf::Comment2);
    std::string expiry = text(userf::Expiry);
    // A blank date becomes "00-00-00" instead of dashes between blanks.
    if (expiry == "      ") expiry = "000000";
    caller_record.EXPIRY = month_day_year(expiry);
    caller_record.CONFMAP = conference_map(text(userf::ConfRegistration));
}

void write_back_pcboard_sys() {
    // Zero or a short length would mean read_pcboard_sys() has not succeeded; the open below
    // relies on this length.
    assert(session_state.PCBSYSLEN >= sysf::RecordLength);
    const bool shared = SB.NETWORK == 1;
    // Lock conflicts are retried here; what the door left in ERRMODE and
    // ERRCOUNT (a failure handed over) is put back afterwards.
    const int16_t errmode = SB.ERRMODE;
    const int16_t errcount = SB.ERRCOUNT;
    if (shared) arm_lock_retries();
    tk_step(Site::Other, loc::WriteBack, [&] {
        channels::close(WorkChannel);
        // Written back to the file read at start-up, found in any case, but
        // never through a link or into a file that is not the door's user's.
        channels::open_random(WorkChannel, channels::resolve(session_state.PCBSYSPATH), session_state.PCBSYSLEN,
                              channels::Access::ReadWrite, shared, channels::Privacy::Private);
        check_sys_layout();
        // The record is read afresh and only five fields are replaced, so other changes made to
        // the file since start-up are kept.
        std::string rec = channels::get_record(WorkChannel, 1);
        layout::put_text(rec, at(sysf::Display), caller_record.DISPLAYFIELD);
        layout::put_text(rec, at(sysf::PageBell), caller_record.PAGEBELLFIELD);
        layout::put_text(rec, at(sysf::Alarm), caller_record.ALARMFIELD);
        layout::put_text(rec, at(sysf::SysopNext), caller_record.SYSOPNEXT);

        // PCBoard learns the chat time to credit in whole minutes.
        double credit = 0;
        // Two blanks mean no credit yet; taken as a binary number they would be 8224 minutes.
        if (layout::text(rec, at(sysf::Credit)) != "  ") credit = layout::int16(rec, at(sysf::Credit)) * 60.0;
        // Both parts are added in seconds before rounding: 3 minutes on file and 100 s of CREDIT
        // make 280 s, stored as 4 minutes.
        double minutes = round_down((credit + supervision_state.CREDIT) / 60);
        layout::put_int16(rec, at(sysf::Credit), static_cast<int16_t>(std::clamp(minutes, -32768.0, 32767.0)));

        session_state.PCBSYS = rec;
        SB.FIRSTNAME = layout::text(rec, at(sysf::FirstName));
        SB.FULLNAME = layout::text(rec, at(sysf::FullName));
        channels::put_record(WorkChannel, 1, rec);
        channels::close(WorkChannel);
    });
    SB.ERRMODE = errmode;
    SB.ERRCOUNT = errcount;
}

}  // namespace detail

// Sets no field: it only checks the record length on channel 2, which must already be open, and a
// failure is reported at the PCBOARD.SYS site.
void SET_SYSFIELDS() { detail::tk_step(detail::Site::PcboardSys, detail::loc::PcboardSys, detail::check_sys_layout); }

}  // namespace kestrel
