// kestrel-mkdrop: writes PCBOARD.SYS, PCBOARD.DAT and USERS, or DOOR32.SYS,
// DOOR.SYS and DORINFOx.DEF, for a door run without a BBS.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dropfiles/dropfiles.h"
#include "dropfiles/text_dropfiles.h"

namespace {

struct Options {
    dropfiles::Caller caller;
    dropfiles::TextExtras extras;
    std::string dir = ".";
    // --only replaces this set; it does not add to it.
    unsigned files = dropfiles::AllFiles;
};

// An error message for a bad value.
// The node as PCBOARD.SYS holds it (one byte) and as the text drop files do.
constexpr long MaxSysNode = 255;
// --node is checked against this wider limit when it is read. main() applies MaxSysNode later,
// when it is known whether PCBOARD.SYS will be written.
constexpr long MaxTextNode = 32767;

// Thrown by the value checks below and caught in main(), which puts the option's name in front, so
// the message need only quote the value and say what is wrong with it. It does not derive from
// std::exception, so a catch of that type does not hold it.
struct BadValue {
    std::string message;
};

// Accepts an optional sign and then digits to the end. strtol() alone would skip leading blanks
// and read 12abc as 12. Both lo and hi are allowed values.
long integer(const std::string& v, long lo, long hi) {
    std::size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    // i is where the digits must start, so this catches an empty text and a lone sign. The length
    // limit counts leading zeros too: thirteen of them are refused though their value is 0.
    if (i >= v.size() || v.size() > 12) throw BadValue{"\"" + v + "\" is not a whole number"};
    // isdigit() is undefined for negative values, which bytes above 127 become where char is
    // signed; hence the cast.
    for (std::size_t k = i; k < v.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(v[k]))) throw BadValue{"\"" + v + "\" is not a whole number"};
    long n = std::strtol(v.c_str(), nullptr, 10);
    if (n < lo || n > hi)
        throw BadValue{"\"" + v + "\" is out of range " + std::to_string(lo) + " to " + std::to_string(hi)};
    return n;
}

// A text that is too long is refused, not cut. The width counts bytes, so a letter that takes two
// bytes in UTF-8 uses up two of it.
std::string text(const std::string& v, std::size_t width) {
    if (v.size() > width) throw BadValue{"\"" + v + "\" is longer than " + std::to_string(width) + " characters"};
    return v;
}

// Empty text gives false, and speed() relies on that to refuse an empty value.
bool all_digits(const std::string& v) {
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !v.empty();
}

// Tests the form and the ranges but not the calendar: 941301 is refused for its month 13, while
// 940231 passes. The text is returned unchanged, with its leading zeros.
std::string date(const std::string& v) {
    if (v.size() != 6 || !all_digits(v)) throw BadValue{"\"" + v + "\" is not a date YYMMDD"};
    int month = std::stoi(v.substr(2, 2)), day = std::stoi(v.substr(4, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) throw BadValue{"\"" + v + "\" is not a date YYMMDD"};
    return v;
}

std::string time_of_day(const std::string& v) {
    // The order keeps each test valid: the length makes v[2] and the substr() calls fall inside
    // the text, and the digit tests keep std::stoi() from throwing its own exception. 23:59 is the
    // latest time, and 7:30 must be written 07:30.
    if (v.size() != 5 || v[2] != ':' || !all_digits(v.substr(0, 2)) || !all_digits(v.substr(3, 2)) ||
        std::stoi(v.substr(0, 2)) > 23 || std::stoi(v.substr(3, 2)) > 59)
        throw BadValue{"\"" + v + "\" is not a time HH:MM"};
    return v;
}

// The value is raised to upper case before the search, so allowed must hold capitals: with YN7, y
// gives Y. Digits pass through unchanged.
char one_of(const std::string& v, const std::string& allowed) {
    if (v.size() == 1) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
        if (allowed.find(c) != std::string::npos) return c;
    }
    std::string list;
    // Puts a comma before each character but the first, so YN7 reads "Y, N, 7" in the message.
    for (char c : allowed) list += std::string(list.empty() ? "" : ", ") + c;
    throw BadValue{"\"" + v + "\" is not one of " + list};
}

// Stays text and is not turned into a number, so leading zeros are kept as typed.
std::string speed(const std::string& v) {
    if (!all_digits(v) || v.size() > 5) throw BadValue{"\"" + v + "\" is not a speed of up to 5 digits"};
    return v;
}

// Splits at the commas: 0,3,17 gives the numbers 0, 3 and 17, in the order typed and with repeats
// kept. The word none gives an empty list, while an empty value is an error.
std::vector<int> conferences(const std::string& v) {
    std::vector<int> list;
    if (v == "none") return list;
    std::size_t start = 0;
    // The test is <= because after a trailing comma start equals the size. The empty last piece is
    // then still looked at and integer() refuses it, so 0,3, is an error.
    while (start <= v.size()) {
        auto comma = v.find(',', start);
        std::string piece = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        list.push_back(static_cast<int>(integer(piece, 0, 39)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return list;
}

using Apply = void (*)(Options&, const std::string&);

// Each word adds its flag with |=, so order and repeats do not matter: dat,users,dat is the same
// as dat,users. An empty word matches nothing and is refused, so a set without a word cannot be
// returned.
unsigned file_set(const std::string& v) {
    unsigned set = 0;
    std::size_t start = 0;
    while (start <= v.size()) {
        auto comma = v.find(',', start);
        std::string word = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "sys") {
            set |= dropfiles::Sys;
        } else if (word == "dat") {
            set |= dropfiles::Dat;
        } else if (word == "users") {
            set |= dropfiles::Users;
        } else if (word == "door32") {
            set |= dropfiles::Door32;
        } else if (word == "doorsys") {
            set |= dropfiles::DoorSys;
        } else if (word == "dorinfo") {
            set |= dropfiles::DorInfo;
        } else {
            throw BadValue{"\"" + word + "\" is not one of sys, dat, users, door32, doorsys, dorinfo"};
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return set;
}

// One row of the table that drives both the parser and the help: main() looks a row up by name and
// calls its apply, and usage() prints it. A new option therefore needs only a new row.
struct Option {
    // Without the two dashes, which main() cuts off before the search.
    const char* name;
    const char* arg;  // nullptr for a switch
    const char* help;
    // A plain function pointer, so the lambda behind it cannot capture anything and works only on
    // its two parameters. For a switch the text passed in is empty.
    Apply apply;
};

// Makes an Apply from a statement that may use o, v and the shorthand c. The (void) lines quiet
// warnings in rows that leave v or c unused. Two statements may be joined with a semicolon, as in
// the speed row, but a comma outside parentheses would split expr into two macro arguments.
#define SET(expr)                          \
    [](Options& o, const std::string& v) { \
        (void)v;                           \
        auto& c = o.caller;                \
        (void)c;                           \
        expr;                              \
    }

// clang-format off
const Option options[] = {
    {"dir", "DIR", "output directory (default .)", SET(o.dir = v)},
    {"only", "LIST",
     "write only these of sys,dat,users (default all three), e.g. dat,users beside a BBS's own PCBOARD.SYS; "
     "door32, doorsys and dorinfo write DOOR32.SYS, DOOR.SYS and DORINFOn.DEF (n the node)",
     SET(o.files = file_set(v))},
    {"name", "NAME", "caller's full name, up to 25 characters (default JOHN DOE)", SET(c.full_name = text(v, 25))},
    {"first", "NAME", "caller's first name, up to 15 characters (default: first word of --name)",
     SET(c.first_name = text(v, 15))},
    {"password", "TEXT", "caller's password, up to 12 characters", SET(c.password = text(v, 12))},
    {"record", "N", "caller's USERS record number, 1-32767 (1 is the sysop; default 2)",
     SET(c.record = static_cast<int>(integer(v, 1, 32767)))},
    {"node", "N", "node number, 0-255 with PCBOARD.SYS (one byte there), else 0-32767 (default 1)",
     SET(c.node = static_cast<int>(integer(v, 0, MaxTextNode)))},
    {"minutes", "N", "minutes left, -32768-32767 (default 60)",
     SET(c.minutes_left = static_cast<int>(integer(v, -32768, 32767)))},
    {"local", nullptr, "local session (connect speed Local)", SET(c.local = true)},
    {"speed", "BPS", "connect and port speed, up to 5 digits (default 38400)",
     SET(c.speed = speed(v); c.local = false)},
    {"port-speed", "BPS", "port (opening) speed when it differs from --speed", SET(c.port_speed = speed(v))},
    {"graphics", "Y|N|7", "graphics: Y ANSI, N none, 7 seven data bits (default Y)",
     SET(c.graphics = one_of(v, "YN7"))},
    {"com", "0|1|2", "serial port: 0 none, 1 COM1, 2 COM2 (default 1)", SET(c.com_port = one_of(v, "012"))},
    {"error-corrected", nullptr, "error-corrected connection (hardware flow control)",
     SET(c.error_corrected = true)},
    {"event", "HH:MM", "time of the next event (default 00:00)", SET(c.event_time = time_of_day(v))},
    {"event-active", nullptr, "the event is active", SET(c.event_active = true)},
    {"event-slide", nullptr, "the event may slide", SET(c.event_slide = true)},
    {"display-off", nullptr, "local display off", SET(c.display = false)},
    {"page-bell", nullptr, "page bell on", SET(c.page_bell = true)},
    {"alarm", nullptr, "caller alarm on", SET(c.alarm = true)},
    {"sysop-next", "N|X", "sysop-next flag", SET(c.sysop_next = one_of(v, "NX"))},
    {"credit", "N", "upload and chat credit in minutes, -32768-32767 (default: two blanks)",
     SET(c.credit = static_cast<int16_t>(integer(v, -32768, 32767)))},
    {"conference", "N", "current conference, 0-255 (default 0)",
     SET(c.conference = static_cast<int>(integer(v, 0, 255)))},
    {"logon-time", "HH:MM", "log-on time (default 12:00)", SET(c.logon_time = time_of_day(v))},
    {"extra", "TEXT", "bytes appended to PCBOARD.SYS after its 128", SET(c.extra = v)},
    {"pcboard-version", "TEXT", "PCBoard version text, PCBOARD.DAT item 1 (default PCBoard Version 14.5)",
     SET(c.version = v)},
    {"users-path", "PATH", "USERS path written into PCBOARD.DAT, and where USERS is written (default DIR/USERS)",
     SET(c.users_path = v)},
    {"network", nullptr, "multi-node system (PCBOARD.DAT item 90 -1)", SET(c.network = true)},
    {"local-color", "N", "local colour mode, PCBOARD.DAT item 77: 0 colour, -1 monochrome (default 0)",
     SET(c.local_color = static_cast<int>(integer(v, -32768, 32767)))},
    {"local-fore", "N", "local foreground, PCBOARD.DAT item 110, 30-37 (default 37)",
     SET(c.local_fore = static_cast<int>(integer(v, 30, 37)))},
    {"security", "N", "security level, 0-255 (default 10)", SET(c.security = static_cast<int>(integer(v, 0, 255)))},
    {"times-on", "N", "times on, 0-32767 (default 1)", SET(c.times_on = static_cast<int>(integer(v, 0, 32767)))},
    {"uploads", "N", "uploads, 0-32767", SET(c.uploads = static_cast<int>(integer(v, 0, 32767)))},
    {"downloads", "N", "downloads, 0-32767", SET(c.downloads = static_cast<int>(integer(v, 0, 32767)))},
    {"city", "TEXT", "city, up to 24 characters", SET(c.city = text(v, 24))},
    {"business-phone", "TEXT", "business (data) phone, up to 13 characters", SET(c.business_phone = text(v, 13))},
    {"home-phone", "TEXT", "home (voice) phone, up to 13 characters", SET(c.home_phone = text(v, 13))},
    {"comment1", "TEXT", "comment 1, up to 30 characters", SET(c.comment1 = text(v, 30))},
    {"comment2", "TEXT", "comment 2, up to 30 characters", SET(c.comment2 = text(v, 30))},
    {"last-on", "YYMMDD", "last date on (default 940101)", SET(c.last_on = date(v))},
    {"last-scan", "YYMMDD", "last new-files scan (default 940101)", SET(c.last_scan = date(v))},
    {"expiry", "YYMMDD", "registration expiry date (default: none, six blanks)", SET(c.expiry = date(v))},
    {"conferences", "LIST", "registered conferences, e.g. 0,3,17, or none (default 0)",
     SET(c.conferences = conferences(v))},
    {"alias", "NAME", "caller's alias, for DOOR32.SYS and DOOR.SYS (default: the full name)",
     SET(o.extras.alias = text(v, 25))},
    {"socket", "FD",
     "DOOR32.SYS: the caller is on socket FD (comm type 2) instead of the COM port; telnet unless --bbs-id names "
     "Synchronet or ENiGMA",
     SET(o.extras.socket = static_cast<int>(integer(v, 0, 65535)))},
    {"bbs-id", "TEXT", "DOOR32.SYS: the BBS software and version (default KESTREL mkdrop)",
     SET(o.extras.bbs_id = text(v, 60))},
    {"bbs-name", "TEXT", "DORINFOn.DEF: the BBS's name (default KESTREL TEST BBS)", SET(o.extras.bbs_name = text(v, 60))},
    {"sysop", "NAME", "DORINFOn.DEF and DOOR.SYS: the sysop's first and last name (default SAM SYSOP)",
     SET(o.extras.sysop = text(v, 40))},
    {"blank-users", nullptr, "write only blank USERS records, for a BBS that keeps no USERS file",
     SET(c.blank_users = true)},
};
// clang-format on

#undef SET

// The list comes from the table, so it matches what the parser accepts. --help and --version have
// no rows, as main() handles them itself, and are added by hand below.
void usage(std::FILE* out) {
    // clang-format off
    std::fprintf(out,
                 "kestrel-mkdrop (KESTREL " KESTREL_VERSION "): writes PCBOARD.SYS, PCBOARD.DAT and USERS\n"
                 "for a door run without a BBS, or beside a BBS that writes only PCBOARD.SYS;\n"
                 "with --only also DOOR32.SYS, DOOR.SYS and DORINFOn.DEF.\n\n"
                 "Usage: kestrel-mkdrop [OPTION]...\n\n");
    // clang-format on
    for (const auto& o : options) {
        // The left side is joined first so that name and argument are padded as one column: --dir
        // DIR has 9 characters, and 15 blanks fill it to 24.
        std::string left = std::string("--") + o.name + (o.arg ? std::string(" ") + o.arg : "");
        std::fprintf(out, "  %-24s %s\n", left.c_str(), o.help);
    }
    std::fprintf(out, "  %-24s %s\n", "--help", "show this help");
    std::fprintf(out, "  %-24s %s\n", "--version", "show the program's and the toolkit's version");
    std::fprintf(out,
                 "\nThe door then takes the caller's line from the drop file, or from its --line\n"
                 "option or KESTREL_COM1: a device (/dev/ttyS0), stdio, fd:N or tcp:HOST:PORT,\n"
                 "with telnet: in front of stdio, fd:N or tcp:HOST:PORT for a telnet line.\n");
}

// Only the full name matches; abbreviations do not. The pointer leads into the constant table, so
// it stays valid for the whole run.
const Option* find(const std::string& name) {
    for (const auto& o : options)
        if (name == o.name) return &o;
    return nullptr;
}

// Prints and returns the exit status but does not end the program, so main() must return its
// result.
int fail(const std::string& message) {
    std::fprintf(stderr, "kestrel-mkdrop: %s\nTry 'kestrel-mkdrop --help'.\n", message.c_str());
    return 2;
}

}  // namespace

// Options take effect in the order given, so a later one wins: --local --speed 9600 ends as a
// caller on the line, the reverse order as a local one. Files are written only after every
// argument has been accepted.
int main(int argc, char** argv) {
    Options opts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Acts as soon as it is reached: a bad option before it still fails, and nothing after it
        // is looked at.
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("kestrel-mkdrop (KESTREL %s)\n", KESTREL_VERSION);
            return 0;
        }
        // rfind() with position 0 can match only at the start, so this asks whether a begins with
        // two dashes.
        if (a.rfind("--", 0) != 0) return fail("unexpected argument \"" + a + "\"");
        std::string name = a.substr(2);
        // Keeps a missing value apart from an empty one: --extra= sets an empty text, while
        // --extra alone takes the next argument.
        std::optional<std::string> value;
        // Only the first = divides, so --extra=a=b has the value a=b. The value must be copied
        // before erase() cuts it off.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        const Option* o = find(name);
        if (!o) return fail("unknown option --" + name);
        if (!o->arg && value) return fail("--" + name + " takes no value");
        if (o->arg && !value) {
            if (i + 1 >= argc) return fail("--" + name + " needs a value " + o->arg);
            // Taken even when it starts with a dash, so that --minutes -5 works.
            value = argv[++i];
        }
        try {
            o->apply(opts, value.value_or(""));
        } catch (const BadValue& bad) {
            return fail("--" + name + ": " + bad.message);
        }
    }
    // Has to wait until the loop is done, since --only may come after --node. Node 300 is refused
    // while PCBOARD.SYS is in the set and passes with --only door32.
    if ((opts.files & dropfiles::Sys) && opts.caller.node > MaxSysNode)
        return fail("--node: PCBOARD.SYS holds the node in one byte, 0-" + std::to_string(MaxSysNode) + "; node " +
                    std::to_string(opts.caller.node) + " needs --only door32, doorsys or dorinfo (0-" +
                    std::to_string(MaxTextNode) + ")");
    try {
        auto written = dropfiles::write_files(opts.caller, opts.dir, opts.files);
        // Paths are printed only for the files asked for, one to a line, so the output can be read
        // by a script.
        if (opts.files & dropfiles::Sys) std::printf("%s\n", written.pcboard_sys.c_str());
        if (opts.files & dropfiles::Dat) std::printf("%s\n", written.pcboard_dat.c_str());
        if (opts.files & dropfiles::Users) std::printf("%s\n", written.users.c_str());
        // Gets the same set of flags as write_files(). If it throws, the paths above have already
        // been printed, and the exit status is still 2.
        for (const auto& path : dropfiles::write_text_files(opts.caller, opts.extras, opts.dir, opts.files))
            std::printf("%s\n", path.c_str());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
