// KESTREL door toolkit: the session block shared by a door and the toolkit,
// and the toolkit's public procedures.
//
// A door sets fields of SB and calls procedures without arguments; answers come
// back in SB. Texts are 8-bit code page 437 bytes held in std::string.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/channels.h"
#include "kestrel/failure.h"
#include "kestrel/numbers.h"
#include "kestrel/signal_hold.h"

namespace kestrel {

// The session block. Field order is the declared order of the toolkit's
// documentation; every integer is 0 and every text empty at program start.
struct SessionBlock {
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
extern SessionBlock SB;

// Runs a door: takes the command line, calls door(), and returns the exit
// status once the program ends (EXITG, EXITNOMSG, a failure, a lost carrier).
// Every way out unwinds to here; nothing calls exit().
//
// `door --help` and `door --version` are answered by INITIALIZE, from the
// door's PROGNAME and PROGVER; about says what the door does (it may run over
// several lines, e.g. to describe the configuration file's lines 5 and on).
int run_door(int argc, char** argv, void (*door)());
int run_door(int argc, char** argv, void (*door)(), const char* about);

// The toolkit's version ("3.3.0"), of the library the program runs with.
const char* toolkit_version();

// The system date as MM-DD-YYYY and the time of day as HH:MM:SS (24-hour).
std::string system_date();
std::string system_time();

// ---- Session start (subsystem 1) ----
void INITIALIZE();
void SET_SYSFIELDS();
void SYS_NXT();

// ---- Terminal output and input (subsystem 2) ----
void OUT_PUT();
void OUT_NCR();
void OUT_PUT_SCRN();
void OUT_NCR_SCRN();
void OUT_NCR_2425();
void PRINT_MSG();

void SET_COLORS();
void SCRN_POS();
void COLOR_CHK();
void CLR_SCRN();
void CLR_FULLSCRN();
void CHECKSCROLL();
void GETCURSOR();
void RESTORECURSOR();

void IN_PUT();
void GET_KEY();
void GET_KEYECHO();
void GET_KEYLOOP();
void GET_INKEY();
void ENTER();
void MORE();
void CHK_KEY();
void CK_BACKSP();

void READ_TXT(std::string& name);

// ---- Supervision (subsystem 3) ----
void GETTIME();
void CHK_CARR();
void TIME_R();
void CHK_TIME();
void DELAY_TIME(int16_t& tenths);
void UP_KEY();
void DN_KEY();

// ---- Sysop console (subsystem 4) ----
void KEY_FUNCT();
void F1_KEY();
void F2_KEY();
void F4_KEY();
void F5_KEY();
void F6_KEY();
void F7_KEY();
void F8_KEY();
void F9_KEY();
void F10_KEY();
void HOME_KEY();
void PGUP_KEY();
void END_KEY();
void PGDN_KEY();
void DISP2425();
void DISP24();
void LINE25SUB();

// ---- External programs ----
// Runs a batch file (ECHO, REM, IF [NOT] EXIST, DEL, programs with arguments)
// with each program's standard input and output on the caller's line, once
// the pending output has gone out; returns the last program's exit status.
// DSZ and LYNX run the commands that KESTREL_DSZ and KESTREL_LYNX name (DSZ
// defaults to kestrel-dsz). Throws Failure 5 when a program cannot be started
// or no caller line is open.
int RUN_BATCH(const std::string& batch_file);

// ---- Exit (subsystem 5) ----
[[noreturn]] void EXITG();
[[noreturn]] void EXITNOMSG();

// Appends a line for the sysop to the error log KESTREL.ERR without ending
// anything: the program name, text, and the date and time as failures are
// stamped. A log that cannot be written is told on the local screen.
void log_error(const std::string& text);

// ---- String helpers ----
void RIGHTTRUN(std::string& text);
void LEFTTRUN(std::string& text);
void TRUN(std::string& text);
void UCONV(std::string& text);
void LCONV(std::string& text);
void QUPPER(std::string& text);
void QLOWER(std::string& text);
void CAPS();
void CENT(std::string& text);

// ---- Date and time helpers ----
void QTIMER(int16_t& hours, int16_t& minutes, int16_t& seconds, int32_t& total);
void FORMATTIME();
void CVTTIME();
void QDATEIN(const std::string& date, std::string& result, const std::string& op, int16_t& status);
void GET_DAY(const std::string& date, int16_t& day);

// ---- Screen and file primitives ----
void QCRTMODE(int16_t& columns, int16_t& kind);
void QGETCURS(int16_t& row, int16_t& column, int16_t& page);
void QGETATTR(int16_t row, int16_t column, int16_t& attribute);
void QATTR(int16_t fore, int16_t back, int16_t& attribute);
void QSCROLL(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attribute, int16_t lines);
void QEXIST(const std::string& name, int16_t& found);
void QPCBBYTE(const std::string& op, std::string& byte, std::string& flags);

// ---- Game support (subsystem 7) ----
void HIGH_SCORE();
void MUSICG();
void NAMEG();

}  // namespace kestrel
