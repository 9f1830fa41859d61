// Start-up steps and session helpers shared inside the toolkit.
#pragma once

#include <string>
#include <vector>

namespace kestrel::detail {

// The process's environment.
std::vector<std::string> environment_entries();

// What --help and --version need: the program's name and the door's own
// description. answer_program_info() prints the answer and ends the program
// when the command line asks for one.
void set_program_info(const char* argv0, const char* about);
// The program's name as it was started, for messages.
const std::string& program_name();
void answer_program_info();

// The system date as MM-DD-YYYY.

// The BBS's files start-up read or will write: PCBOARD.SYS, PCBOARD.DAT,
// USERS and ENDMON.
std::vector<std::string> session_files();

// Drop files
void read_pcboard_sys();
void read_pcboard_dat();
void open_serial_port();
// The line setting of COM port n: KESTREL_COMn, else /dev/ttyS(n-1). A line
// name: "stdio", "fd:N", "tcp:HOST:PORT", "telnet:" and a socket form, or a
// device path.
std::string com_spec(int port);
// Does a line name stand for the door's standard input and output?
bool names_stdio(const std::string& form);

// The caller's line the drop file names, and the setting that named it.
struct CallerLine {
    std::string form;       // as KESTREL_COM1 takes it
    std::string named_by;   // "KESTREL_COM1", "DOOR32.SYS line 2"
    bool fallback = false;  // the setting is not set: form is the COM port's device
    int socket = -1;        // the drop file's socket, when that is the line
};
CallerLine caller_line();
// Does the socket a DOOR32.SYS hands over carry telnet? By the BBS named on
// its line 4 ("Synchronet 3.22a").
bool socket_speaks_telnet(const std::string& bbs_id);
// Is the caller's line given by --line or KESTREL_COM1?
bool line_given();
// Is the caller's line standard input and output?
bool caller_on_stdio();

// Finds out the caller's character set and window before the first screen,
// and sets the line's character set.
void ask_caller_terminal();

// Tells a caller whom start-up turns away, in one plain line, that the door
// is not available now, then waits up to RefusalWait seconds for a key so that
// the BBS does not clear the line unread; does nothing when the caller's line
// cannot be opened.
inline constexpr double RefusalWait = 5.0;
void tell_caller_refused();
void read_users();
void write_back_pcboard_sys();

// Door monitor hand-off and node-in-use file
void read_endmon();
void write_endmon();
void node_in_use_step();

// The start values and fixed sequences of INITIALIZE's first steps, from the
// clock reading in SB.NOW.
void set_start_values();

// Ends start-up refused (exit status 3): the lines on the local screen (and
// standard error when that is the BBS's log), the first one in KESTREL.ERR,
// a pause of so many seconds, then the caller told (tell_caller_refused).
[[noreturn]] void startup_stop(const std::vector<std::string>& lines, double pause = 0);

// "File: name, not found on disk" unless an ordinary file of that name exists.
void file_check(const std::string& path);
// The same for the drop file, saying which setting named it.
void drop_file_check(const std::string& path);

}  // namespace kestrel::detail
