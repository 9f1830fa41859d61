#include "session/session_state.h"
// The text drop files of today's BBSes (DOOR32.SYS, DOOR.SYS, DORINFOx.DEF):
// each format is a table of rows, one per line the toolkit uses, that turn
// the line's text into facts about the caller. One step then fills the
// session block from the facts, with fixed defaults for what the file lacks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset.h"

namespace kestrel::detail {

// Stdio: the caller is the door's standard input and output (BBSDEV.DRP).
enum class LineKind { Unknown, Local, ComPort, Socket, Stdio };
enum class Graphics { Unknown, None, Ansi, SevenBit };

struct DropFacts {
    LineKind line = LineKind::Unknown;
    int com_port = 0;  // COMn of LineKind::ComPort
    int socket = -1;   // descriptor of LineKind::Socket
    int handle = -1;   // DOOR32.SYS line 2, read before its meaning is known
    int comm_type = -1;
    bool line_given = false;  // the sysop names the caller's line (--line, KESTREL_COM1)
    std::string speed;
    std::string port_speed;
    std::string bbs_id;
    std::string bbs_name;
    std::string sysop_first;
    std::string sysop_last;
    std::string full_name;
    std::string first_name;
    std::string last_name;
    std::string alias;
    int user_record = 0;
    int node = -1;
    std::optional<double> seconds_left;
    std::string security;
    Graphics graphics = Graphics::Unknown;
    std::optional<bool> display;
    std::optional<bool> page_bell;
    std::optional<bool> alarm;
    std::optional<bool> error_corrected;
    std::string city;
    std::string home_phone;
    std::string business_phone;
    std::string times_on;
    std::string last_on;  // MM-DD-YY
    std::string expiry;   // MM-DD-YY
    std::string uploads;
    std::string downloads;
    // What BBSDEV.DRP adds: the caller's window and character set, and the
    // BBS's lasting key for the user.
    int columns = 0;
    int rows = 0;
    std::optional<platform::Charset> charset;
    std::string user_key;
    std::string version;         // "1.0"
    std::string comm_kind;       // "local", "stdio", "socket", ...
    bool logoff_passed = false;  // its logoff time lies in the past
};

// One line of a format. take reads the trimmed text into the facts; a text
// it cannot make sense of leaves the fact at its default.
struct TextField {
    int line;
    const char* name;
    void (*take)(DropFacts&, std::string_view);
};

// A fact a session cannot do without, and the line that gives it.
struct Requirement {
    int line;
    bool (*missing)(const DropFacts&);
};

struct TextFormat {
    const char* file;  // as the sysop knows it: "DOOR32.SYS"
    int lines;         // how many the format has
    std::span<const TextField> fields;
    std::span<const Requirement> required;
    // Completes the facts once every row has run (path: the file read).
    void (*finish)(DropFacts&, const std::string& path);
};

const TextFormat& door32_format();
const TextFormat& doorsys_format();
const TextFormat& dorinfo_format();
const TextFormat& bbsdev_format();

// The window, character set and user key of the facts, into the session.
void take_terminal(const DropFacts& f);
// Up to count lines of a drop file (a step of the drop-file site).
std::vector<std::string> read_drop_lines(const std::string& path, int count);

// BBSDEV.DRP beside another drop file (or named by BBSDEV_DRP): the caller's
// window, character set and user key taken from it when it reads well.
void read_bbsdev_supplement();

struct FactsRead {
    DropFacts facts;
    // One text for each line the session cannot do without that is missing
    // or not understood.
    std::vector<std::string> problems;
};

// The facts of a file's lines (line 1 first); line_given when the sysop
// names the caller's line, so that the file need not.
FactsRead read_facts(const TextFormat& format, const std::vector<std::string>& lines, const std::string& path,
                     bool line_given = false);

// The drop-file step of a text format: reads session_state.DROPFILE, fills the session
// block and the toolkit's state, with defaults for what the file lacks.
void read_text_drop_file(const TextFormat& format);

// Field readers shared by the formats.
namespace field {
std::string trimmed(std::string_view text);
// A whole decimal number, blanks around it allowed; nothing else.
std::optional<long> whole(std::string_view text);
// Y or N (or YES, NO) in any case.
std::optional<bool> yes_no(std::string_view text);
// "COMn" with an optional ":" in any case: n, 0 for a local session.
std::optional<int> com_port(std::string_view text);
// MM-DD-YY, MM/DD/YY or with a four-digit year, as MM-DD-YY.
std::optional<std::string> date(std::string_view text);
// The leading digits of a speed text ("38400 BAUD,N,8,1" gives 38400).
std::string speed(std::string_view text);
// Blank runs inside a name made one blank.
std::string name(std::string_view text);
}  // namespace field

// Row readers shared by the formats.
namespace take {
// "COMn" or "COMn:"; COM0 is a local session.
void com_line(DropFacts& f, std::string_view v);
// A number from lo to hi; false (out unchanged) for anything else.
bool number(int& out, std::string_view v, long lo, long hi);
// A count not below 0, as its decimal text.
void count(std::string& out, std::string_view v);
// A name or other text, its blank runs made one blank.
void text(std::string& out, std::string_view v);
// The leading digits of a speed text.
void speed(std::string& out, std::string_view v);
// Minutes left, as seconds.
void minutes_left(DropFacts& f, std::string_view v);
// A date, as MM-DD-YY.
void date(std::string& out, std::string_view v);
}  // namespace take

}  // namespace kestrel::detail
