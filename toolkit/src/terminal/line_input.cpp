#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {
using detail::terminal_state;

namespace {

using detail::InputMode;

void (*idle_clock_restart)() = nullptr;

void restart_idle_clock() {
    if (idle_clock_restart) idle_clock_restart();
}

void accept_activity() {
    GETTIME();
    restart_idle_clock();
}

}  // namespace

void detail::on_caller_activity(void (*restart)()) { idle_clock_restart = restart; }

void detail::note_caller_activity() { accept_activity(); }

namespace {

// The caller's echo goes out first and at once, unless more of what the
// caller typed is already here: the local screen can wait.
void echo_to_caller(const std::string& bytes, detail::Site site, int16_t location) {
    detail::check_carrier();
    detail::caller_send(bytes, site, location);
    if (!detail::line().input_held()) detail::caller_flush(site, location);
}

void echo(const std::string& key) {
    if (SB.LOCAL == 0) echo_to_caller(terminal_state.ECHOSEQ + key, detail::Site::ChkKey, detail::loc::ChkKey);
    if (SB.DISPLAY == 1) {
        detail::console_write(terminal_state.LOCALECHOSEQ + key);
        GETCURSOR();
    }
}

// The answer goes on; only the screen line is broken.
void line_break_check() {
    // Column 78 still passes, 79 breaks the line. Nothing is added to SB.ANSWER, so a long answer
    // covers several screen lines but stays one string.
    if (terminal_state.CURCOL <= 78) return;
    if (SB.LOCAL == 0) echo_to_caller("\n\r", detail::Site::ChkKey, detail::loc::ChkKey);
    if (SB.DISPLAY == 1) {
        detail::console_write("\r\n");
        CHECKSCROLL();
    }
}

void run_input(InputMode mode) {
    // take_answer puts INMODE back to None when it ends, so the mode must be set for each read.
    terminal_state.INMODE = mode;
    IN_PUT();
}

}  // namespace

namespace detail {

namespace {

// A key typed into the answer being read: kept, echoed, or handed to the
// key taker.
bool take_key(const Key& key) {
    const auto first = static_cast<unsigned char>(key.text[0]);
    if (first == BS || first == 127) {
        CK_BACKSP();
        return true;
    }
    if ((first < 32 && first != CR) || first > 127) return true;
    if (first != CR && SB.ANSWER.size() >= MaxAnswerLength) return true;

    accept_activity();
    const InputMode mode = terminal_state.INMODE;
    if (mode == InputMode::Key) {
        SB.ANSWER += key.text;
        return true;
    }
    if ((mode == InputMode::KeyLoop && first == CR) || mode == InputMode::InKey) return true;

    if (terminal_state.KEYTAKER) {
        terminal_state.KEYTAKER(key);
        return true;
    }
    echo(key.text);
    if (first != CR) {
        line_break_check();
        SB.ANSWER += key.text;
    } else if (mode == InputMode::KeyEcho) {
        SB.ANSWER += key.text;
    }
    return true;
}

}  // namespace

// A local key in hand (CURKEY) is the sysop's; else one byte from the caller.
bool check_key() {
    if (SB.ANSWER.empty() && terminal_state.MSGPENDING == 1) PRINT_MSG();
    Key key;
    if (!terminal_state.CURKEY.empty()) {
        key = {terminal_state.CURKEY, true};
    } else if (SB.LOCAL == 0 && line().is_open() && line().has_input()) {
        detail::check_carrier();
        int b = line().read_byte();
        if (b < 0) return false;
        // The rest of an arrow or function key is dropped with its ESC.
        if (!caller_escapes().is_key_asking(static_cast<uint8_t>(b), platform::clock().now(),
                                            [] { return line().has_input(); }))
            return true;
        key = {std::string(1, static_cast<char>(b)), false};
        // It stays the key in hand: the answer's end is told by it, and
        // GET.KEYLOOP and GET.INKEY give it to the door as LASTKEY.
        terminal_state.CURKEY = key.text;
    } else {
        return false;
    }
    // The echo is in the colours of whoever typed the key; the door sees them
    // in FORE.
    SB.FORE = key.from_sysop ? SysopKeyFore : CallerKeyFore;
    SET_COLORS();
    return take_key(key);
}

bool take_local_key(bool& fresh) {
    fresh = false;
    if (!terminal_state.KEYBUF.empty()) {
        terminal_state.CURKEY = terminal_state.KEYBUF.substr(0, 1);
        terminal_state.KEYBUF.erase(0, 1);
        return true;
    }
    // An empty CURKEY is what lets check_key go on to the caller's line.
    terminal_state.CURKEY.clear();
    std::string key;
    if (!poll_local_key(key)) return false;
    terminal_state.CURKEY = key;
    fresh = true;
    return true;
}

void supervise_step() {
    detail::check_time();
    // A caller who hung up at a prompt sends nothing more: look for it here.
    // SIGHUP or SIGTERM ends a local session the same way.
    if (SB.LOCAL == 0 || hangup_signalled()) detail::check_carrier();
}

bool key_step() {
    supervise_step();
    bool fresh = false;
    bool local = take_local_key(fresh);
    if (fresh) detail::function_key();
    bool taken = check_key();
    return taken || local;
}

}  // namespace detail

void CHK_KEY() { detail::check_key(); }

void CK_BACKSP() {
    // With nothing typed there is nothing to erase, and a backspace sent now would eat into the
    // prompt.
    if (SB.ANSWER.empty()) {
        terminal_state.CURKEY.clear();
        return;
    }
    SB.ANSWER.pop_back();
    accept_activity();
    if (SB.LOCAL == 0) echo_to_caller("\b \b", detail::Site::CkBacksp, detail::loc::CkBacksp);
    if (SB.DISPLAY == 1) {
        detail::put_console_text("\b \b", detail::pending_presentation(), detail::LineEnd::None);
    }
    terminal_state.CURKEY.clear();
}

namespace {

// IN.PUT's work; send_prompt puts out the prompt of the modes that wait.
template <class SendPrompt>
void take_answer(SendPrompt&& send_prompt) {
    if (terminal_state.INMODE == InputMode::None) terminal_state.INMODE = InputMode::Line;
    const InputMode mode = terminal_state.INMODE;
    // Line, Key and KeyEcho wait for their answer; KeyLoop and InKey take one look.
    const bool waits = mode == InputMode::Line || mode == InputMode::Key || mode == InputMode::KeyEcho;
    if (waits) SB.ANSWER.clear();
    terminal_state.CURKEY.clear();
    GETTIME();
    restart_idle_clock();
    if (waits) send_prompt();
    if (SB.DISPLAY == 1 && waits) terminal_state.CURSORON = 1;
    RESTORECURSOR();
    SB.FORE = 6;
    SB.BACK = 0;
    SB.BRIGHT = 1;
    SB.BLINK = 0;
    SET_COLORS();

    auto done = [&] {
        if (mode == InputMode::Line) return terminal_state.CURKEY == "\r";
        return terminal_state.CURKEY == "\r" || !SB.ANSWER.empty();
    };
    if (!waits) {
        detail::key_step();
    } else {
        for (;;) {
            bool took = detail::key_step();
            if (done()) break;
            if (!took && terminal_state.KEYBUF.empty()) {
                // Nothing from either side: sleep until a key, a byte or the
                // next change of the shown minute.
                detail::caller_flush(detail::Site::InPut, detail::loc::InPut);
                detail::wait_input(detail::next_minute_deadline(), SB.LOCAL == 0);
            }
        }
    }

    terminal_state.CURSORON = 0;
    RESTORECURSOR();
    if (waits) {
        if (SB.CASEMODE == 1) {
            UCONV(SB.ANSWER);
        } else if (SB.CASEMODE == -1) {
            LCONV(SB.ANSWER);
        }
        if (mode == InputMode::Line) detail::put_text({}, detail::pending_presentation(), detail::LineEnd::CrLf);
        SB.CASEMODE = 1;
    }
    PRINT_MSG();
    terminal_state.INMODE = InputMode::None;
}

}  // namespace

void IN_PUT() {
    take_answer([] { OUT_NCR(); });
}

namespace detail {

void ask(std::string_view prompt, const Presentation& p, InputMode mode) {
    if (mode != InputMode::None) terminal_state.INMODE = mode;
    take_answer([&] { put_text(prompt, p, LineEnd::None); });
}

}  // namespace detail

void GET_KEY() { run_input(InputMode::Key); }

void GET_KEYECHO() { run_input(InputMode::KeyEcho); }

void GET_KEYLOOP() {
    run_input(InputMode::KeyLoop);
    SB.LASTKEY = terminal_state.CURKEY;
}

void GET_INKEY() {
    run_input(InputMode::InKey);
    // Empty when no key came. A control key that check_key drops, such as Tab (9), still shows
    // here, while a backspace comes out empty.
    SB.LASTKEY = terminal_state.CURKEY;
}

namespace {

// The pause prompts: centred, blinking green, keys highlighted.
void pause_prompt(std::string_view text) {
    auto p = detail::pending_presentation(2);
    p.blink = 1;
    p.center = 1;
    detail::put_highlighted(text, p);
}

}  // namespace

void ENTER() {
    // This leaves OUTLINE empty, so the prompt GET_KEY sends from it adds no text.
    pause_prompt("Press <any key> to continue...");
    GET_KEY();
}

void MORE() {
    pause_prompt("Press <ENTER> to continue <E> to end...");
    GET_KEYECHO();
    // Ends the line on which the prompt and the echoed key stand.
    OUT_PUT();
}

}  // namespace kestrel
