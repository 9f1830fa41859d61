// What the output, colour, cursor and input procedures keep between calls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/charset.h"

namespace kestrel::detail {

// What the input engine is reading.
enum class InputMode : int16_t {
    None = 0,     // not reading
    Line = 1,     // IN.PUT: an answer ended by Enter
    Key = 2,      // GET.KEY: one key, no echo
    KeyEcho = 3,  // GET.KEYECHO: one key, echoed
    KeyLoop = 4,  // GET.KEYLOOP: one look, Enter not kept
    InKey = 5,    // GET.INKEY: one look, nothing echoed
};

// The local screen's colours, PCBOARD.DAT's setting; any other value shows
// everything in LOCALFORE on black.
namespace local_colour {
inline constexpr int16_t Full = 0;   // the caller's colours
inline constexpr int16_t Mono = -1;  // white on black, for the caller too
}  // namespace local_colour

// A key typed into an answer, and who typed it.
struct Key {
    std::string text;  // one byte, or NUL and a scan code for a sysop's extended key
    bool from_sysop = false;
};
// The colours a key is echoed in.
inline constexpr int16_t SysopKeyFore = 2;
inline constexpr int16_t CallerKeyFore = 7;

struct TerminalState {
    // Echo and local colours
    std::string ECHOSEQ;       // before each echoed key, to the caller
    std::string LOCALECHOSEQ;  // the same on the local screen
    int16_t LOCALCOLOR = local_colour::Full;
    int16_t LOCALFORE = 7;

    // Line output
    std::string LOCALLINE;       // the text for the local screen
    std::string LOCALSEQ;        // its attribute and position sequence
    int16_t CHAINED = 0;         // the caller's half of an output procedure has run
    int16_t POSCOL = 0;          // the column SCRN.POS moved to
    std::string KEYBUF;          // local type-ahead
    double CLOCKGLANCED = -1e9;  // the coarse reading of the last TIME.R between lines
    std::string CURKEY;
    int16_t MSGPENDING = 0;
    std::string PENDINGMSG;
    void (*KEYTAKER)(const Key& key) = nullptr;  // takes an answer's keys instead of the echo (a chat)
    std::string STATUSTEXT;
    std::string STATNORMAL;

    // Colour and cursor
    int16_t LASTFORE = 0;  // the colours last sent; LASTFORE -1 forces the next
    int16_t LASTBACK = 0;
    int16_t LASTBRIGHT = 0;
    int16_t LASTBLINK = 0;
    int16_t CURROW = 1;
    int16_t CURCOL = 1;
    int16_t CURSORON = 0;
    int16_t CURSTART = 7;
    int16_t CURSTOP = 7;

    // The caller's terminal, as start-up found it out
    platform::Charset CHARSET = platform::Charset::Cp437;
    int16_t TERMCOLS = 0;  // the window: BBSDEV.DRP or the terminal's answer; 0 unknown
    int16_t TERMROWS = 0;

    InputMode INMODE = InputMode::None;
    int16_t FILESHOW = 0;  // a text file is being shown
};

extern TerminalState terminal_state;

// Back to the state of program start (reset_all).
inline void reset_terminal_state() { terminal_state = TerminalState{}; }

// The next SET.COLORS sends the colours even when they look unchanged:
// something else has drawn since they were sent.
inline void invalidate_colours() { terminal_state.LASTFORE = -1; }

// While a taker is set (the sysop's chat), the keys of an answer go to it
// rather than to the echo; nullptr gives them back.
inline void divert_keys(void (*taker)(const Key& key)) { terminal_state.KEYTAKER = taker; }

// What the other folders change here, as calls.
inline void set_input_mode(InputMode mode) { terminal_state.INMODE = mode; }
inline void set_cursor_on(int16_t on) { terminal_state.CURSORON = on; }
inline void set_cursor_shape(int16_t start, int16_t stop) {
    terminal_state.CURSTART = start;
    terminal_state.CURSTOP = stop;
}
// The key in hand is used up (a function key acted on, a chat's line ended).
inline void drop_key() { terminal_state.CURKEY.clear(); }
// The local screen's line is drawn afresh from its own sequence.
inline void forget_local_line() { terminal_state.LOCALLINE.clear(); }
// SET.COLORS's sequence for the local screen was sent.
inline void local_sequence_sent() { terminal_state.LOCALSEQ.clear(); }
// Before each echoed key, to the caller.
inline void set_caller_echo(const std::string& sequence) { terminal_state.ECHOSEQ = sequence; }
// The local screen's colours (local_colour::Full or another setting) and
// foreground; full_echo goes before each key echoed there in full colour.
inline void set_local_colours(int16_t colour, int16_t fore, const std::string& full_echo) {
    terminal_state.LOCALFORE = fore;
    terminal_state.LOCALCOLOR = colour;
    if (colour == local_colour::Full) terminal_state.LOCALECHOSEQ = full_echo;
}
// The attribute of the status lines' normal text.
inline void set_status_normal(const std::string& sequence) { terminal_state.STATNORMAL = sequence; }

// A message PRINT.MSG shows at the next chance (a time-limit warning).
inline void queue_warning(const std::string& text) {
    terminal_state.MSGPENDING = 1;
    terminal_state.PENDINGMSG = text;
}

}  // namespace kestrel::detail
