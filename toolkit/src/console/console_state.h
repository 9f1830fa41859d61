// What the sysop console keeps between calls: the status lines, the function
// keys and chat.
#pragma once

#include <cstdint>

#include "terminal/terminal_state.h"

namespace kestrel::detail {

// What line 25 shows.
enum class StatusPage : int16_t {
    Notice = 0,          // a one-off message (F3): nothing to redraw
    KeyHelp = 1,         // Home: the function keys
    Normal = 2,          // last call, times on, security, uploads, downloads, marks
    Conferences = 3,     // PgUp: the conferences the caller may join
    Caller = 4,          // PgDn: phones, expiry, comments
    Identification = 5,  // F1: the toolkit's name and release
    ShellRefused = 6,    // F5 with too little memory
    SysopNextFlag = 7,   // only the Alt-N/Alt-X flag of line 24 is redrawn
    Marks = 8,           // only the bell and alarm marks are redrawn
    Memory = 9,          // F6: memory left
    Alias = 10,          // F2: the caller's alias
};

struct ConsoleState {
    StatusPage STATPAGE = StatusPage::Normal;
    int16_t LINE24 = 0;       // line 24 shows the caller and the times
    int16_t CONSOLEBUSY = 0;  // a status line or a sysop key is being drawn
    double FREEMEM = 0;       // the last free-memory reading
    int16_t MARKSCOL = 0;     // where the marks start on the normal page
    // Chat
    int16_t CHAT = 0;
    InputMode CHATSAVEDMODE = InputMode::None;  // the input the chat broke into
    int16_t CHATECHOFORE = -1;

    // Free-memory reading for F5 and the memory page; the system's when null.
    double (*FREEMEMSOURCE)() = nullptr;
};

extern ConsoleState console_state;

// Back to the state of program start (reset_all).
inline void reset_console_state() { console_state = ConsoleState{}; }

// What start-up and the games change here, as calls.
inline void set_status_page(StatusPage page) { console_state.STATPAGE = page; }
// A bulletin shown: the status lines and F8 are free again.
inline void free_console() { console_state.CONSOLEBUSY = 0; }

}  // namespace kestrel::detail
