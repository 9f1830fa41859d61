// Reading a text drop file and filling the session block from it.
#include "session/text_drop_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "session/door_options.h"
#include "session/pcboard_layout.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel::detail {

namespace field {

std::string trimmed(std::string_view text) {
    // Only blanks and tabs count; a carriage return or other control character at either end
    // stays.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The sign is optional but needs a digit after it: "-5" gives -5, while "-", "" and "12a" give
// nothing.
std::optional<long> whole(std::string_view text) {
    std::string t = trimmed(text);
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    // Ten characters at most, sign included, keep std::stol within a 64-bit long, so it has no
    // overflow to throw on.
    if (i >= t.size() || t.size() > 10) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
    return std::stol(t);
}

std::optional<bool> yes_no(std::string_view text) {
    std::string t = trimmed(text);
    UCONV(t);
    if (t == "Y" || t == "YES") return true;
    if (t == "N" || t == "NO") return false;
    return std::nullopt;
}

// Upper-cases, drops one closing colon, then reads what follows "COM" as a number from 0 to 99:
// "com2:" gives 2, "COM100" gives nothing.
std::optional<int> com_port(std::string_view text) {
    std::string t = trimmed(text);
    UCONV(t);
    if (!t.empty() && t.back() == ':') t.pop_back();
    if (t.compare(0, 3, "COM") != 0) return std::nullopt;
    auto n = whole(std::string_view(t).substr(3));
    // whole() would skip blanks before the number, so the test of t[3] is what turns away "COM 1".
    if (!n || *n < 0 || *n > 99 || t.size() == 3 || t[3] == ' ') return std::nullopt;
    return static_cast<int>(*n);
}

// Length and separator places decide the form: 8 characters for a two-digit year, 10 for four
// digits. "12/31/2024" becomes "12-31-24", because the year is taken from the last two characters.
std::optional<std::string> date(std::string_view text) {
    std::string t = trimmed(text);
    if (t.size() != 8 && t.size() != 10) return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i) {
        bool sep = i == 2 || i == 5;
        if (sep ? (t[i] != '-' && t[i] != '/') : !std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    }
    return t.substr(0, 2) + "-" + t.substr(3, 2) + "-" + t.substr(t.size() - 2);
}

// Stops after seven digits. Text that does not start with a digit gives an empty string, which
// take_line() replaces with a default.
std::string speed(std::string_view text) {
    std::string t = trimmed(text);
    std::size_t n = 0;
    while (n < t.size() && n < 7 && std::isdigit(static_cast<unsigned char>(t[n]))) ++n;
    return t.substr(0, n);
}

std::string name(std::string_view text) {
    std::string out;
    for (char c : trimmed(text)) {
        // Tabs become blanks before the run test, so a mix of tabs and blanks also shrinks to one
        // blank.
        if (c == '\t') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        // The cast to unsigned keeps bytes above 127, such as accented letters of a DOS character
        // set; with a signed char they would compare below 32 and be lost.
        if (static_cast<unsigned char>(c) < 32 || c == 127) continue;
        out += c;
    }
    // A dropped control character can leave a blank at either end of the result, hence the second
    // trim.
    return trimmed(out);
}

}  // namespace field

namespace take {

// Text that is no COM name leaves the line kind as it was, so a line still Unknown can be told
// from a local session, which COM0 states outright.
void com_line(DropFacts& f, std::string_view v) {
    auto port = field::com_port(v);
    if (!port) return;
    f.line = *port == 0 ? LineKind::Local : LineKind::ComPort;
    f.com_port = *port;
}

bool number(int& out, std::string_view v, long lo, long hi) {
    auto n = field::whole(v);
    if (!n || *n < lo || *n > hi) return false;
    out = static_cast<int>(*n);
    return true;
}

// Going through a number normalises the text: "007" is stored as "7". Negative or unreadable text
// leaves the earlier value alone.
void count(std::string& out, std::string_view v) {
    auto n = field::whole(v);
    if (n && *n >= 0) out = std::to_string(*n);
}

void text(std::string& out, std::string_view v) { out = field::name(v); }

void speed(std::string& out, std::string_view v) { out = field::speed(v); }

// 45 minutes become 2700.0 seconds. Unreadable text leaves seconds_left as it was, and the limits
// are those of a 16-bit integer.
void minutes_left(DropFacts& f, std::string_view v) {
    int n = 0;
    if (number(n, v, -32768, 32767)) f.seconds_left = n * 60.0;
}

// Unlike count(), unreadable text clears the value; take_caller_record() then puts "00-00-00" in
// its place.
void date(std::string& out, std::string_view v) { out = field::date(v).value_or(""); }

}  // namespace take

namespace {

using channels::WorkChannel;

// Lines longer than any field are cut. (A DOS end-of-file mark ends the
// file in the channel's reading.)
constexpr std::size_t MaxFieldLength = 80;

// A speed for a remote caller whose file names none.
const char* const DefaultSpeed = "38400";
// Resets the attributes, then sets bold and cyan; used for the caller's echo and for the local
// colours.
const std::string EchoCyan = "\x1b[0;1;36m";

std::string upper(std::string s) {
    UCONV(s);
    return s;
}

// Null when the format has no row for the line; problem() then calls it just "field".
const TextField* row_of(const TextFormat& format, int line) {
    for (const auto& f : format.fields)
        if (f.line == line) return &f;
    return nullptr;
}

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the sysop reads about a line the session cannot do without.
std::string problem(const std::string& file, const TextFormat& format, int line,
                    const std::vector<std::string>& lines) {
    // Line numbers start at 1, so a line is absent when its number exceeds the count read. Absent,
    // empty and unreadable lines get different wording, to show the sysop which case to look for.
    const TextField* row = row_of(format, line);
    std::string where = file + " line " + std::to_string(line) + " (" + (row ? row->name : "field") + ")";
    if (static_cast<std::size_t>(line) > lines.size()) return where + " is missing";
    const std::string text = field::trimmed(lines[static_cast<std::size_t>(line - 1)]);
    if (text.empty()) return where + " is empty";
    std::string shown;
    // At most 40 characters are quoted, with control characters shown as "?", so an escape
    // sequence in a damaged file does not act on the screen that shows the message.
    for (char c : text.substr(0, 40)) shown += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return where + " reads \"" + shown + "\", not understood";
}

// Returns fewer than count lines when the file ends early; read_facts() and problem() both allow
// for that.
std::vector<std::string> read_lines(const std::string& path, int count) {
    std::vector<std::string> lines;
    tk_step(Site::PcboardSys, loc::PcboardSys, [&] {
        // Closing the channel and emptying the list first lets the step run again from the top
        // without doubled lines or a channel left open.
        channels::close(WorkChannel);
        lines.clear();
        channels::open_input(WorkChannel, path, true);
        while (static_cast<int>(lines.size()) < count && !channels::at_end(WorkChannel)) {
            std::string l = channels::read_line(WorkChannel);
            if (l.size() > MaxFieldLength) l.resize(MaxFieldLength);
            lines.push_back(l);
        }
        channels::close(WorkChannel);
    });
    return lines;
}

std::string two_digits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Clears port and socket first, so that just the kind of line found now is set. CONNECT is the
// caller's speed and BAUD the port's; without a port speed BAUD repeats CONNECT.
void take_line(const DropFacts& f) {
    session_state.COMPORT = 0;
    session_state.LINESOCKET = -1;
    if (f.line == LineKind::Local) {
        SB.LOCAL = 1;
        SB.CONNECT = "Local";
        SB.BAUD = "Local";
        return;
    }
    SB.LOCAL = 0;
    SB.CONNECT = f.speed.empty() ? DefaultSpeed : f.speed;
    SB.BAUD = f.port_speed.empty() ? SB.CONNECT : f.port_speed;
    if (f.line == LineKind::Socket) {
        session_state.LINESOCKET = f.socket;
        return;
    }
    if (f.line == LineKind::Stdio) {
        // Standard input and output pose as COM1, with DROPLINE carrying the real form of the
        // line.
        session_state.COMPORT = 1;
        session_state.DROPLINE = "stdio";
        return;
    }
    // ComPort and Unknown both end here; com_port starts at 0, which means no port.
    session_state.COMPORT = static_cast<int16_t>(f.com_port);
}

// Stores the caller's names in upper case but leaves the alias in its own case.
void take_names(const DropFacts& f) {
    SB.FULLNAME = upper(f.full_name);
    if (!f.first_name.empty()) {
        SB.FIRSTNAME = upper(f.first_name);
        SB.LASTNAME = upper(f.last_name);
    } else {
        // Splits at the first blank: "MARY ANN SMITH" gives "MARY" and "ANN SMITH". With no blank,
        // substr() up to npos takes the whole name and the last name is empty.
        auto blank = SB.FULLNAME.find(' ');
        SB.FIRSTNAME = SB.FULLNAME.substr(0, blank);
        SB.LASTNAME = blank == std::string::npos ? std::string() : field::trimmed(SB.FULLNAME.substr(blank + 1));
    }
    // An alias that differs from the full name in case alone counts as no alias.
    if (!f.alias.empty() && upper(f.alias) != SB.FULLNAME) {
        auto blank = f.alias.find(' ');
        SB.ALIASFIRST = f.alias.substr(0, blank);
        SB.ALIASLAST = blank == std::string::npos ? std::string() : field::trimmed(f.alias.substr(blank + 1));
    }
    // Clamped before the cast, since a larger record number would wrap in 16 bits. Record 1 marks
    // the call as the sysop's.
    session_state.USERREC = static_cast<int16_t>(std::clamp(f.user_record, 0, 32767));
    if (session_state.USERREC == 1) {
        SB.SYSOPCALL = 1;
        SB.FIRSTNAME = SB.SYSOPFIRST;
        SB.LASTNAME = SB.SYSOPLAST;
    }
}

void take_flags(const DropFacts& f) {
    // A flag the file lacks takes a fixed default: display on, page bell and alarm off. Each flag
    // is kept both as a number in SB and as text in the caller record, and the two must agree.
    SB.DISPLAY = f.display.value_or(true) ? 1 : 0;
    caller_record.DISPLAYFIELD = layout::flag_text(SB.DISPLAY == 1);
    SB.PAGEBELL = f.page_bell.value_or(false) ? 1 : 0;
    caller_record.PAGEBELLFIELD = layout::flag_text(SB.PAGEBELL == 1);
    // The mark is three characters wide either way, so what follows it on a status line does not
    // shift.
    caller_record.BELLMARK = SB.PAGEBELL ? "(B)" : "   ";
    SB.ALARM = f.alarm.value_or(false) ? 1 : 0;
    caller_record.ALARMFIELD = layout::flag_text(SB.ALARM == 1);
    caller_record.ALARMMARK = SB.ALARM ? "(A)" : "   ";
    caller_record.SYSOPNEXT = " ";
    session_state.HARDWAREFLOW = f.error_corrected.value_or(false);
    // Other graphics values change nothing here, so ANSI, the graphics mark and the data bits keep
    // their start values.
    if (f.graphics == Graphics::Ansi) {
        SB.ANSI = 1;
        caller_record.GRAPHMARK = "(GR)";
        set_caller_echo(EchoCyan);
    } else if (f.graphics == Graphics::SevenBit) {
        session_state.DATABITS = 7;
    }
}

// What PCBoard keeps in its USERS record and PCBOARD.DAT, for the status
// lines and the local screen.
void take_caller_record(const DropFacts& f) {
    // Numbers default to "0" and dates to "00-00-00", so that these fields are not left empty.
    auto or_else = [](const std::string& v, const char* fallback) { return v.empty() ? std::string(fallback) : v; };
    caller_record.SECURITY = or_else(f.security, "0");
    caller_record.TIMESON = or_else(f.times_on, "0");
    caller_record.UPLOADS = or_else(f.uploads, "0");
    caller_record.DOWNLOADS = or_else(f.downloads, "0");
    caller_record.HOMEPHONE = f.home_phone;
    caller_record.BUSPHONE = f.business_phone;
    SB.LASTON = or_else(f.last_on, "00-00-00");
    SB.LASTSCAN = "000000";
    caller_record.EXPIRY = or_else(f.expiry, "00-00-00");
    caller_record.COMMENT1.clear();
    caller_record.COMMENT2.clear();
    caller_record.CONFMAP = std::string(40, ' ');
    caller_record.CONFNUMBER = "0";
    // SB.NOW counts seconds: 52200 gives "14:30". The remainder by 24 keeps the hour in range.
    const int now = static_cast<int>(SB.NOW);
    caller_record.LOGONTIME = two_digits(now / 3600 % 24) + ":" + two_digits(now / 60 % 60);
    set_local_colours(local_colour::Full, 7, EchoCyan);
    // An empty path records that no USERS file belongs to a session started from a text drop file.
    session_state.USERSPATH.clear();
}

// The configuration file names the BBS and its sysop; the drop file fills in
// what it leaves empty.
void take_bbs(const DropFacts& f) {
    // A value of blanks alone counts as empty; anything else in the configuration wins over the
    // drop file.
    auto fill = [](std::string& field_value, const std::string& from_file) {
        if (field::trimmed(field_value).empty()) field_value = from_file;
    };
    fill(SB.BBSNAME, f.bbs_name);
    fill(SB.SYSOPFIRST, f.sysop_first);
    fill(SB.SYSOPLAST, f.sysop_last);
    session_state.BBSID = f.bbs_id;
    // The short name is the identification up to its first blank, which drops a version number
    // after it.
    std::string software = f.bbs_id.substr(0, f.bbs_id.find(' '));
    SB.BBSSHORT = software.empty() ? "the BBS" : software;
}

}  // namespace

void take_terminal(const DropFacts& f) {
    // Both sizes must be positive; with one missing, the window stays as it was.
    if (f.columns > 0 && f.rows > 0) {
        set_caller_window(f.columns, f.rows);
    }
    // Set even when the facts name no charset, so an answer from an earlier file does not linger.
    // USERKEY is likewise overwritten, even with an empty key.
    session_state.DROPCHARSETSET = f.charset.has_value();
    if (f.charset) session_state.DROPCHARSET = *f.charset;
    session_state.USERKEY = f.user_key;
}

std::vector<std::string> read_drop_lines(const std::string& path, int count) { return read_lines(path, count); }

// Runs in three stages: the rows turn lines into facts, finish() completes them, then the
// requirements are tested. It leaves the session alone, so a file can be judged before anything is
// taken from it.
FactsRead read_facts(const TextFormat& format, const std::vector<std::string>& lines, const std::string& path,
                     bool line_given) {
    FactsRead read;
    read.facts.line_given = line_given;
    for (const auto& row : format.fields) {
        // A short file is no error here; the row is skipped and its fact keeps the default, which
        // a requirement may then report.
        if (static_cast<std::size_t>(row.line) > lines.size()) continue;
        row.take(read.facts, field::trimmed(lines[static_cast<std::size_t>(row.line - 1)]));
    }
    // Must come before the requirements, because finish() may supply a fact that no single row
    // could settle.
    format.finish(read.facts, path);
    const std::string file = base_name(path).empty() ? format.file : upper(base_name(path));
    for (const auto& need : format.required) {
        // Collects each problem instead of stopping at the first, so the sysop can correct them
        // together.
        if (!need.missing(read.facts)) continue;
        read.problems.push_back(problem(file, format, need.line, lines));
    }
    return read;
}

// Checks and reads the file, refuses the session if a required fact is missing, and only then
// fills the session block through the take_ functions.
void read_text_drop_file(const TextFormat& format) {
    const std::string path = session_state.DROPFILE;
    drop_file_check(path);
    session_state.DROPNAME = base_name(channels::resolve(path));
    UCONV(session_state.DROPNAME);
    const std::vector<std::string> lines = read_lines(path, format.lines);
    const FactsRead read = read_facts(format, lines, path, line_given());
    if (!read.problems.empty()) {
        std::vector<std::string> told = read.problems;
        told.push_back("Drop file: " + path + " (named by " + session_state.DROPFILESOURCE + ")");
        if (read.facts.line == LineKind::Unknown)
            told.push_back("The caller's line may be given with " + setting_names("KESTREL_COM1") + ". See DOCS");
        // Does not return, so the code below can rely on the required facts being there.
        startup_stop(told);
    }
    session_state.HINTS.clear();
    const DropFacts& f = read.facts;

    SB.NETWORK = 1;
    take_line(f);
    take_names(f);
    // A node the file does not give is -1 and becomes 0. Below 10 the text gets a blank after it
    // ("7 "), making it two characters wide.
    const int node = std::clamp(f.node, 0, 32767);
    SB.NODE = std::to_string(node);
    caller_record.NODETEXT = node < 10 ? SB.NODE + " " : SB.NODE;
    // Missing or negative time becomes 0 seconds, so a file without a time does not grant an
    // unlimited session.
    set_time_allowed(std::max(f.seconds_left.value_or(0), 0.0));
    take_flags(f);
    take_caller_record(f);
    take_bbs(f);
    take_terminal(f);
    // Set last, once the session holds all that the file gave.
    session_state.DROPREAD = true;

    // In a local session the caller sits at this screen, so a display switched off needs a hint on
    // how to bring it back.
    if (SB.DISPLAY == 0 && SB.LOCAL == 1) {
        print_local("Your Display [F9] is off and you're in local!");
        print_local("Press [F9] to display screen.");
    }
}

}  // namespace kestrel::detail
