// KESTREL door toolkit: the session block shared by a door and the toolkit,
// and the toolkit's public procedures.
//
// A door sets fields of SB and calls procedures without arguments; answers come
// back in SB. Texts are 8-bit code page 437 bytes held in std::string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api.h"
#include "kestrel/channels.h"
#include "kestrel/failure.h"
#include "kestrel/numbers.h"
#include "kestrel/signal_hold.h"

namespace kestrel {

// The colour numbers of FORE and BACK.
namespace colour {
inline constexpr int16_t BLACK = 0;
inline constexpr int16_t RED = 1;
inline constexpr int16_t GREEN = 2;
inline constexpr int16_t YELLOW = 3;
inline constexpr int16_t BLUE = 4;
inline constexpr int16_t MAGENTA = 5;
inline constexpr int16_t CYAN = 6;
inline constexpr int16_t WHITE = 7;
}  // namespace colour

// The session block. Field order is the declared order of the toolkit's
// documentation; every integer is 0 and every text empty at program start.
struct KESTREL_API SessionBlock {
    std::string LASTON;
    std::string LASTSCAN;
    std::string ALIASFIRST;
    std::string ALIASLAST;
    std::string ANSWER;
    std::string CONNECT;
    std::string BAUD;
    std::string BBSSHORT;
    int16_t BEEP = 0;
    int16_t BACK = 0;
    int16_t BLINK = 0;
    int16_t ALARM = 0;
    int16_t CENTER = 0;
    int16_t MODEMOUT = 0;
    int16_t DELAY = 0;
    int16_t DISPLAY = 0;
    std::string HHMM;
    int16_t MINLEFT = 0;
    int16_t ERRCOUNT = 0;
    int16_t ERRMODE = 0;
    int16_t FORE = 0;
    std::string FIRSTNAME;
    int16_t ANSI = 0;
    int16_t BRIGHT = 0;
    int16_t HOURS = 0;
    double SCORE = 0;
    std::string LASTNAME;
    std::string OUTLINE;
    int16_t LOCAL = 0;
    int16_t MINUTES = 0;
    std::string TUNE;
    std::string FULLNAME;
    int16_t NETWORK = 0;
    int16_t NODELOCK = 0;
    std::string ATTRSEQ;
    int16_t PAGEBELL = 0;
    std::string CMDLINE;
    std::string PROGB;
    std::string PROGNAME;
    std::string PROGVER;
    int16_t CASEMODE = 0;
    int16_t SECONDS = 0;
    double NOW = 0;
    std::string SYSOPFIRST;
    std::string SYSOPLAST;
    std::string BBSNAME;
    int16_t SYSOPCALL = 0;
    int16_t TABCOL = 0;
    std::string MONDATE;
    double ELAPSED = 0;
    double STARTTIME = 0;
    std::string LASTKEY;
    std::string NODE;
    int16_t ROW = 0;
    int16_t COL = 0;
};

// The one session block of the running door.
KESTREL_API extern SessionBlock SB;

// Runs a door: takes the command line, calls door(), and returns the exit
// status once the program ends (EXITG, EXITNOMSG, a failure, a lost carrier).
// Every way out unwinds to here; nothing calls exit().
//
// `door --help` and `door --version` are answered by INITIALIZE, from the
// door's PROGNAME and PROGVER; about says what the door does (it may run over
// several lines, e.g. to describe the configuration file's lines 5 and on).
KESTREL_API int run_door(int argc, char** argv, void (*door)());
KESTREL_API int run_door(int argc, char** argv, void (*door)(), const char* about);

// The toolkit's version ("3.3.0"), of the library the program runs with.
KESTREL_API const char* toolkit_version();

// The system date as MM-DD-YYYY and the time of day as HH:MM:SS (24-hour).
KESTREL_API std::string system_date();
KESTREL_API std::string system_time();

// ---- Session start (subsystem 1) ----
// Starts the session: configuration lines 1-4, BBS kind, drop files, caller's line, ENDMON and
// node-in-use file, screen and status lines. Set PROGB, PROGNAME, PROGVER and NODELOCK first;
// channel 1 is left open on the configuration file for the door's own lines.
KESTREL_API void INITIALIZE();
// Checks that the record open on channel 2 holds the whole PCBOARD.SYS layout.
KESTREL_API void SET_SYSFIELDS();
// Applies the sysop-next request of Alt-N or Alt-X and redraws the status line.
KESTREL_API void SYS_NXT();

// ---- Terminal output and input (subsystem 2) ----
// Sends OUTLINE and a line end to the caller and the console in the one-shot presentation, then
// polls one sysop key and the status clock; ERRCOUNT starts again at 0.
KESTREL_API void OUT_PUT();
// Sends TUNE and OUTLINE to the caller and the console without a line end.
KESTREL_API void OUT_NCR();
// Shows the toolkit's local line on the console only, with a line end.
KESTREL_API void OUT_PUT_SCRN();
// Shows the toolkit's local line on the console only, without a line end.
KESTREL_API void OUT_NCR_SCRN();
// Writes the status-line text at the console's cursor in the status colours.
KESTREL_API void OUT_NCR_2425();
// Shows a pending time-limit warning as a blinking red line, if there is one.
KESTREL_API void PRINT_MSG();

// Builds the colour sequences for FORE, BACK, BRIGHT and BLINK when they changed.
KESTREL_API void SET_COLORS();
// Moves the cursor to ROW and COL when a position was asked for.
KESTREL_API void SCRN_POS();
// Sends OUTLINE with its keys highlighted ((x), [x], <x>, x-) and no line end.
KESTREL_API void COLOR_CHK();
// Clears the caller's screen and the console window above the status lines.
KESTREL_API void CLR_SCRN();
// Clears the whole console and redraws both status lines.
KESTREL_API void CLR_FULLSCRN();
// Scrolls the console window when the cursor ran into the status lines.
KESTREL_API void CHECKSCROLL();
// Reads the console cursor's position for RESTORECURSOR.
KESTREL_API void GETCURSOR();
// Puts the console cursor back where GETCURSOR found it, shown or hidden.
KESTREL_API void RESTORECURSOR();

// Sends OUTLINE as a prompt and reads a line into ANSWER (case by CASEMODE, then CASEMODE 1);
// runs the time limit, inactivity, sysop keys and chat while it waits.
KESTREL_API void IN_PUT();
// Sends OUTLINE as a prompt and waits for one key into ANSWER, without echo.
KESTREL_API void GET_KEY();
// Like GET_KEY, with the key echoed.
KESTREL_API void GET_KEYECHO();
// Looks once for a key: LASTKEY, echoed and appended to ANSWER when printable; never waits.
KESTREL_API void GET_KEYLOOP();
// Looks once for a key into LASTKEY, without echo; never waits.
KESTREL_API void GET_INKEY();
// Shows "Press <any key> to continue..." and waits for a key.
KESTREL_API void ENTER();
// Shows "Press <ENTER> to continue <E> to end..." and waits; ANSWER is "E" to stop.
KESTREL_API void MORE();
// Takes one key from the sysop or the caller, if there is one, into the input in progress.
KESTREL_API void CHK_KEY();
// Erases the last character of ANSWER on both screens.
KESTREL_API void CK_BACKSP();

// Shows a display file in pages of 21 lines (the G variant to ANSI callers when it exists);
// the caller may stop at a pause with E. A missing file is told to the caller, not a failure.
KESTREL_API void READ_TXT(const std::string& name);  // READ_TXT("WELCOME")
KESTREL_API void READ_TXT(std::string& name);        // the form of doors built before

// The caller's terminal: its window's columns and rows (0 while unknown; on a
// telnet line they follow every size report the caller's program sends) and
// its character set, "CP437" or "UTF-8". A door's text stays code page 437
// either way: the toolkit converts it on the line.
KESTREL_API void QCALLERTERM(int16_t& columns, int16_t& rows, std::string& charset);
// The BBS's lasting key of the caller from BBSDEV.DRP (the same on every call,
// whatever the caller's name becomes); empty when the BBS gives none.
KESTREL_API void QUSERKEY(std::string& key);

// ---- Supervision (subsystem 3) ----
// Reads the clock into HOURS, MINUTES, SECONDS and NOW.
KESTREL_API void GETTIME();
// Ends the door through EXITNOMSG when the caller's carrier is gone.
KESTREL_API void CHK_CARR();
// Once a minute: time used and left, MINLEFT and the status-line clock.
KESTREL_API void TIME_R();
// TIME_R, then the inactivity warnings and time-limit messages; may end the door.
KESTREL_API void CHK_TIME();
// Waits tenths of a second, the sysop keys working meanwhile; other keys are kept for later.
KESTREL_API void DELAY_TIME(int tenths);       // DELAY_TIME(5)
KESTREL_API void DELAY_TIME(int16_t& tenths);  // DELAY_TIME(SB.DELAY), the form of doors built before
// Gives the caller five more minutes.
KESTREL_API void UP_KEY();
// Takes five minutes off the caller's time.
KESTREL_API void DN_KEY();

// ---- Sysop console (subsystem 4) ----
// Acts on the sysop's key just read: function keys, arrows, Home, End, PgUp, PgDn, Alt-N, Alt-X.
KESTREL_API void KEY_FUNCT();
// F1: the status line shows the door and the caller.
KESTREL_API void F1_KEY();
// F2: the status line shows the caller's alias.
KESTREL_API void F2_KEY();
// F4: page bell on or off.
KESTREL_API void F4_KEY();
// F5: a shell for the sysop; the door's screen comes back when it ends.
KESTREL_API void F5_KEY();
// F6: the status line shows free memory.
KESTREL_API void F6_KEY();
// F7: caller alarm on or off.
KESTREL_API void F7_KEY();
// F8: returns the caller to the BBS through EXITG.
KESTREL_API void F8_KEY();
// F9: the console display off or on.
KESTREL_API void F9_KEY();
// F10: chat between sysop and caller while an input waits.
KESTREL_API void F10_KEY();
// Home: the status line shows the sysop's keys.
KESTREL_API void HOME_KEY();
// PgUp: the status line shows the caller's conferences.
KESTREL_API void PGUP_KEY();
// End: back to the normal status line.
KESTREL_API void END_KEY();
// PgDn: the status lines show the caller's details.
KESTREL_API void PGDN_KEY();
// Draws both status lines.
KESTREL_API void DISP2425();
// Draws status line 24.
KESTREL_API void DISP24();
// Draws status line 25 for the page shown.
KESTREL_API void LINE25SUB();

// ---- External programs ----
// What RUN_BATCH does with the files of a transfer.
struct BatchFiles {
    std::string label;                       // shown on the console before the command ("Zmodem upload")
    std::string receive;                     // the file the programs receive; kept in the door's directory
    long long receive_limit = 0;             // the most bytes it may hold; 0: no limit
    std::vector<std::string> private_files;  // the door's own files (wildcards allowed), never sent
};

struct BatchRun {
    int status = 0;          // exit status of the last program that ran
    bool received = false;   // the file to receive arrived and is kept, 0600, the door's own
    bool too_large = false;  // the transfer was stopped: the file grew past receive_limit
};

// Runs the lines of a door's batch file (ECHO, REM, IF [NOT] EXIST, DEL,
// programs with arguments), each program on the caller's line, once the
// pending output has gone out. The batch file itself is written (0600, a new
// file) for the sysop to see while it runs and removed afterwards; its lines
// are run from memory. The programs run in a private directory of their
// own: a door file an argument names (in any case) is given to them as a
// copy under its real name when it may be sent to a caller, and nothing they
// write comes back but files.receive. The console shows the command, the
// programs' progress and the outcome. Afterwards the caller's program has
// its last word: the line is drained until it has been quiet for half a
// second (3 s at most), so that what the door writes next reaches the caller.
// DSZ and LYNX run the commands that KESTREL_DSZ and KESTREL_LYNX name (DSZ
// defaults to kestrel-dsz). A hang-up or termination signal ends the program
// and the door (as a lost carrier); the caller's time running out ends them
// as the time limit does. Throws Failure 5 when a program cannot be started,
// no caller line is open or the transfer's files cannot be made safely.
KESTREL_API BatchRun RUN_BATCH(const std::string& batch_file, const std::vector<std::string>& lines,
                               const BatchFiles& files = {});

// ---- Exit (subsystem 5) ----
// Says goodbye, writes PCBOARD.SYS back (PCBoard kinds) and ends through EXITNOMSG.
[[noreturn]] KESTREL_API void EXITG();
// Ends the program: logs pending failures, keeps the caller's line up, writes ENDMON and removes
// the node-in-use file as due; unwinds to run_door with the exit status.
[[noreturn]] KESTREL_API void EXITNOMSG();

// Appends a line for the sysop to the error log KESTREL.ERR without ending
// anything: the program name, text, and the date and time as failures are
// stamped. A log that cannot be written is told on the local screen.
KESTREL_API void log_error(const std::string& text);

// ---- String helpers ----
// Removes trailing blanks.
KESTREL_API void RIGHTTRUN(std::string& text);
// Removes leading blanks.
KESTREL_API void LEFTTRUN(std::string& text);
// Removes leading and trailing blanks.
KESTREL_API void TRUN(std::string& text);
// a-z to A-Z.
KESTREL_API void UCONV(std::string& text);
// A-Z to a-z.
KESTREL_API void LCONV(std::string& text);
// a-z to A-Z.
KESTREL_API void QUPPER(std::string& text);
// A-Z to a-z.
KESTREL_API void QLOWER(std::string& text);
// ANSWER in lower case with its first character upper case.
KESTREL_API void CAPS();
// Puts blanks in front of text to centre it on 80 columns; TABCOL and CENTER then 0.
KESTREL_API void CENT(std::string& text);

// ---- Date and time helpers ----
// The time of day, and total = hours * 3600 + minutes * 60 + seconds.
KESTREL_API void QTIMER(int16_t& hours, int16_t& minutes, int16_t& seconds, int32_t& total);
// HHMM from HOURS and MINUTES as HH:MM.
KESTREL_API void FORMATTIME();
// GETTIME, then HHMM is the time of day.
KESTREL_API void CVTTIME();
// Writes MM-DD-YYYY date into result in the form op names (W weekday, M month, D day of the
// year, J, N, U, E, O, S); status -1 for an unknown op.
KESTREL_API void QDATEIN(const std::string& date, std::string& result, const std::string& op, int16_t& status);
// Day of the year (1-366) of MM-DD-YYYY date; DP24 or DP25 to the caller when it is not one.
KESTREL_API void GET_DAY(const std::string& date, int16_t& day);

// ---- Screen and file primitives ----
// The console's text columns (low byte) and adapter kind.
KESTREL_API void QCRTMODE(int16_t& columns, int16_t& kind);
// The console cursor's row and column (from 1) and page.
KESTREL_API void QGETCURS(int16_t& row, int16_t& column, int16_t& page);
// The attribute byte of a console cell.
KESTREL_API void QGETATTR(int16_t row, int16_t column, int16_t& attribute);
// attribute = (back & 15) * 16 + fore.
KESTREL_API void QATTR(int16_t fore, int16_t back, int16_t& attribute);
// Scrolls a console window up by lines in attribute; 0 lines clears it.
KESTREL_API void QSCROLL(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attribute, int16_t lines);
// found -1 when an ordinary file matches name (wildcards allowed, a NUL ends it), else 0.
KESTREL_API void QEXIST(const std::string& name, int16_t& found);
// "R": flags = the 8 bit characters of byte; "W": byte from flags. Other lengths do nothing.
KESTREL_API void QPCBBYTE(const std::string& op, std::string& byte, std::string& flags);

// ---- Game support (subsystem 7) ----
// Enters SCORE (0: none) in the door's high-score table and bulletin, asking the caller as needed.
KESTREL_API void HIGH_SCORE();
// Plays TUNE to a remote caller as ANSI music; the console has no speaker.
KESTREL_API void MUSICG();
// Capitalises the upper-case name in ANSWER: JOHN SMITH -> John Smith, MARY O'NEIL -> Mary O'Neil.
KESTREL_API void NAMEG();

}  // namespace kestrel
