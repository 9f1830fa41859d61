// Pieces of the terminal procedures shared inside the toolkit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/failure_sites.h"
#include "core/state.h"
#include "terminal/terminal_state.h"

namespace kestrel::detail {

// The caller's window now: a telnet caller's last size report, else what
// start-up found; 0 for what is unknown.
struct CallerSize {
    int16_t columns = 0;
    int16_t rows = 0;
};
CallerSize caller_size();
// The lines of a display file's page: the caller's rows less 4, 21 when they
// are unknown.
int page_lines();
// What start-up found out: the window (each side clamped to 0-9999), the
// character set (the line's too).
void set_caller_window(int columns, int rows);
void set_caller_charset(platform::Charset charset);

// CENT as if SCRN.POS had not moved: centred on the whole line.
void centre_from_margin(std::string& text);

// What the terminal's loops run from the layers above it, filled in before
// the door runs: the carrier check (CHK.CARR), the time checks (CHK.TIME),
// the status clock (TIME.R), the sysop's function keys (KEY.FUNCT, on the
// key in CURKEY) and the status lines (DISP2425).
struct Overseer {
    void (*check_carrier)();
    void (*check_time)();
    void (*show_clock)();
    void (*function_key)();
    void (*status_lines)();
};
void oversee_terminal(const Overseer& overseer);
void check_carrier();
void check_time();
void show_clock();
void function_key();
void show_status_lines();

// What starts the inactivity time again (supervision's), called at each key
// the caller or the sysop types and at each prompt.
void on_caller_activity(void (*restart)());

inline constexpr char ESC = 27;
inline constexpr char CR = 13;
inline constexpr char LF = 10;
inline constexpr char BEL = 7;
inline constexpr char BS = 8;

// Longest answer kept; keys beyond it are dropped without an echo.
inline constexpr std::size_t MaxAnswerLength = 4096;

// Queues bytes for the caller and writes them out when enough are waiting,
// under the failure handler for the given site. The carrier test is the
// caller's business.
void caller_send(const std::string& bytes, Site site, int16_t location);
void caller_send_parts(std::initializer_list<std::string_view> parts, Site site, int16_t location);
// Writes out everything queued for the caller.
void caller_flush(Site site, int16_t location);

// Blanks that move the next output to TABCOL.
std::string tab_text();

// Direct video: the console cursor to row, col with the given visibility.
void move_cursor(int row, int col, bool visible);

// Writes text on the status lines at row, col in the attribute sequence seq
// (STATNORMAL when empty), cursor hidden, and puts the cursor back.
void status_write(int row, int col, const std::string& text, const std::string& seq = {});

// One poll of the local keyboard during a pause: sysop keys act at once,
// ordinary keys wait in KEYBUF.
void poll_sysop_key();
// The same between output lines, where the keyboard itself is looked at
// every few milliseconds only.
void glance_sysop_key();
// TIME.R between two lines of output: at most once per ClockGlanceTime on the
// coarse clock, as the keyboard is looked at, so that the clock text and the
// status clock are at most that late while lines pour out.
inline constexpr double ClockGlanceTime = 0.005;
void time_between_lines();

// The next local key into CURKEY: type-ahead first, else one from the
// keyboard. True when there was one; fresh is set for a keyboard key, which
// the sysop key dispatcher has not seen yet.
bool take_local_key(bool& fresh);

// True when OUT.PUT would send a line's text and CR LF and nothing else: no
// colour change, tab, centring, position or bell is due, and the console's
// cursor is inside its window.
bool plain_line_ready();
// OUT.PUT of such lines, each ended by CR LF in lines: they go out as one
// piece, and what OUT.PUT does after a line (a look at the sysop's keys, the
// status clock) is done once after all of them.
struct LinesShape {
    int count = 0;          // lines
    bool wide = false;      // one of them has 80 characters or more
    bool controls = false;  // their text may hold control bytes (colours)
};
void put_plain_lines(std::string_view lines, const LinesShape& shape);

// The one-shot presentation of a piece of output, as the session block's
// fields of the same names hold it for the door.
struct Presentation {
    int16_t fore = 3;
    int16_t back = 0;
    int16_t bright = 1;
    int16_t blink = 0;
    int16_t beep = 0;
    int16_t center = 0;
    int16_t tabcol = 1;
};
// What the session block asks for now; the same in another foreground.
Presentation pending_presentation();
Presentation pending_presentation(int16_t fore);

enum class LineEnd : uint8_t { None, CrLf };

// The core of OUT.PUT (CrLf) and OUT.NCR (None): text in presentation p to
// the caller and the console. text is taken, and left empty. While the piece
// goes out, p stands in the session block for what runs inside (the failure
// report, sysop keys); then the one-shot presentation is reset.
void put_owned_text(std::string& text, const Presentation& p, LineEnd end);
// The same for the toolkit's own texts: like a line put into OUTLINE, text
// takes the place of what the door left there, which is dropped.
void put_text(std::string_view text, const Presentation& p, LineEnd end);
// The core of COLOR.CHK: text with its keys highlighted, no line end; what
// the door left in OUTLINE is dropped.
void put_highlighted(std::string_view text, const Presentation& p);
// p into the session block's one-shot fields.
void stand_in_session(const Presentation& p);

// The core of IN.PUT for the toolkit's own questions: prompt in p, then the
// answer into ANSWER. mode Line, Key or KeyEcho; None keeps INMODE.
void ask(std::string_view prompt, const Presentation& p, InputMode mode = InputMode::None);

// The console half of put_owned_text alone (OUT.PUT.SCRN, OUT.NCR.SCRN).
void put_console_text(std::string_view text, const Presentation& p, LineEnd end);

// Text in colour fore, with or without a line end.
void send_piece(int16_t fore, std::string_view text, bool line_end = false);
// "The <program> DOOR program has been resumed . . ." and a line end.
void resumed_line();

// The text the failure report shows as the failing line: what an output has
// in hand while it sends it, else OUTLINE.
const std::string& line_in_hand();
class TextInHand {
public:
    explicit TextInHand(const std::string& text);
    ~TextInHand();
    TextInHand(const TextInHand&) = delete;
    TextInHand& operator=(const TextInHand&) = delete;
    // The text is no longer in hand once it went out.
    void release();

private:
    const std::string* saved_;
    bool released_ = false;
};

// What every wait for a key runs first: the time checks, and a look for a
// caller who hung up (or a hang-up or termination signal).
void supervise_step();

// The caller is active now: the inactivity time starts again.
void note_caller_activity();

// One step of the input engine; true when a key from either side was taken.
bool key_step();
// CHK.KEY's work; true when a key from either side was taken.
bool check_key();

// The chat form of the echo (sysop chat).

// DELAY.TIME's pause, up to a reading of the steady clock.
void pause_until(double end);

// The steady clock reading at which the shown minute next changes, or the
// checks are due after the time of day was set back.
double next_minute_deadline();

}  // namespace kestrel::detail
