#include <string>

#include "console/console_state.h"
#include "exit/failures.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "state.h"
#include "terminal/terminal_internal.h"

namespace kestrel {

using detail::TK;
using detail::console_state;

namespace {

void accept_activity() {
    GETTIME();
    TK.LASTKEYTIME = platform::clock().now();
    TK.IDLEWARN = 0;
}

}  // namespace

void detail::note_caller_activity() { accept_activity(); }

namespace {

// The caller's echo goes out first and at once, unless more of what the
// caller typed is already here: the local screen can wait.
void echo_to_caller(const std::string& bytes, detail::Site site, int16_t location) {
    CHK_CARR();
    detail::caller_send(bytes, site, location);
    if (!detail::line().input_held()) detail::caller_flush(site, location);
}

void echo(const std::string& key) {
    if (SB.LOCAL == 0) echo_to_caller(TK.ECHOSEQ + key, detail::Site::ChkKey, detail::loc::ChkKey);
    if (SB.DISPLAY == 1) {
        detail::console_write(TK.LOCALECHOSEQ + key);
        GETCURSOR();
    }
}

// The answer goes on; only the screen line is broken.
void line_break_check() {
    if (TK.CURCOL <= 78) return;
    if (SB.LOCAL == 0) echo_to_caller("\n\r", detail::Site::ChkKey, detail::loc::ChkKey);
    if (SB.DISPLAY == 1) {
        detail::console_write("\r\n");
        CHECKSCROLL();
    }
}

void run_input(int16_t mode) {
    TK.INMODE = mode;
    IN_PUT();
}

}  // namespace

namespace detail {

bool check_key() {
    if (SB.ANSWER.empty() && TK.MSGPENDING == 1) PRINT_MSG();
    if (!TK.CURKEY.empty()) {
        SB.FORE = 2;
    } else if (SB.LOCAL == 0 && line().is_open() && line().has_input()) {
        CHK_CARR();
        int b = line().read_byte();
        if (b < 0) return false;
        // The rest of an arrow or function key is dropped with its ESC.
        if (!caller_escapes().is_key_asking(static_cast<uint8_t>(b), platform::clock().now(),
                                            [] { return line().has_input(); }))
            return true;
        TK.CURKEY = std::string(1, static_cast<char>(b));
        SB.FORE = 7;
    } else {
        return false;
    }
    SET_COLORS();

    const auto first = static_cast<unsigned char>(TK.CURKEY[0]);
    if (first == BS || first == 127) {
        CK_BACKSP();
        return true;
    }
    if ((first < 32 && first != CR) || first > 127) return true;
    if (first != CR && SB.ANSWER.size() >= MaxAnswerLength) return true;

    accept_activity();
    const int16_t mode = TK.INMODE;
    if (mode == 2) {
        SB.ANSWER += TK.CURKEY;
        return true;
    }
    if ((mode == 4 && first == CR) || mode == 5) return true;

    if (console_state.CHAT == 1) {
        chat_echo();
        return true;
    }
    echo(TK.CURKEY);
    if (first != CR) {
        line_break_check();
        SB.ANSWER += TK.CURKEY;
    } else if (mode == 3) {
        SB.ANSWER += TK.CURKEY;
    }
    return true;
}

bool take_local_key(bool& fresh) {
    fresh = false;
    if (!TK.KEYBUF.empty()) {
        TK.CURKEY = TK.KEYBUF.substr(0, 1);
        TK.KEYBUF.erase(0, 1);
        return true;
    }
    TK.CURKEY.clear();
    std::string key;
    if (!poll_local_key(key)) return false;
    TK.CURKEY = key;
    fresh = true;
    return true;
}

void supervise_step() {
    CHK_TIME();
    // A caller who hung up at a prompt sends nothing more: look for it here.
    // SIGHUP or SIGTERM ends a local session the same way.
    if (SB.LOCAL == 0 || hangup_signalled()) CHK_CARR();
}

bool key_step() {
    supervise_step();
    bool fresh = false;
    bool local = take_local_key(fresh);
    if (fresh) KEY_FUNCT();
    bool taken = check_key();
    return taken || local;
}

}  // namespace detail

void CHK_KEY() { detail::check_key(); }

void CK_BACKSP() {
    if (SB.ANSWER.empty()) {
        TK.CURKEY.clear();
        return;
    }
    SB.ANSWER.pop_back();
    accept_activity();
    if (SB.LOCAL == 0) echo_to_caller("\b \b", detail::Site::CkBacksp, detail::loc::CkBacksp);
    if (SB.DISPLAY == 1) {
        detail::put_console_text("\b \b", detail::pending_presentation(), detail::LineEnd::None);
    }
    TK.CURKEY.clear();
}

namespace {

// IN.PUT's work; send_prompt puts out the prompt of modes 1 to 3.
template <class SendPrompt>
void take_answer(SendPrompt&& send_prompt) {
    if (TK.INMODE == 0) TK.INMODE = 1;
    const int16_t mode = TK.INMODE;
    if (mode >= 1 && mode <= 3) SB.ANSWER.clear();
    TK.CURKEY.clear();
    GETTIME();
    TK.LASTKEYTIME = platform::clock().now();
    TK.IDLEWARN = 0;
    if (mode >= 1 && mode <= 3) send_prompt();
    if (SB.DISPLAY == 1 && mode >= 1 && mode <= 3) TK.CURSORON = 1;
    RESTORECURSOR();
    SB.FORE = 6;
    SB.BACK = 0;
    SB.BRIGHT = 1;
    SB.BLINK = 0;
    SET_COLORS();

    auto done = [&] {
        if (mode == 1) return TK.CURKEY == "\r";
        return TK.CURKEY == "\r" || !SB.ANSWER.empty();
    };
    if (mode == 4 || mode == 5) {
        detail::key_step();
    } else {
        for (;;) {
            bool took = detail::key_step();
            if (done()) break;
            if (!took && TK.KEYBUF.empty()) {
                // Nothing from either side: sleep until a key, a byte or the
                // next change of the shown minute.
                detail::caller_flush(detail::Site::InPut, detail::loc::InPut);
                detail::wait_input(detail::next_minute_deadline(), SB.LOCAL == 0);
            }
        }
    }

    TK.CURSORON = 0;
    RESTORECURSOR();
    if (mode >= 1 && mode <= 3) {
        if (SB.CASEMODE == 1) {
            UCONV(SB.ANSWER);
        } else if (SB.CASEMODE == -1) {
            LCONV(SB.ANSWER);
        }
        if (mode == 1) detail::put_text({}, detail::pending_presentation(), detail::LineEnd::CrLf);
        SB.CASEMODE = 1;
    }
    PRINT_MSG();
    TK.INMODE = 0;
}

}  // namespace

void IN_PUT() {
    take_answer([] { OUT_NCR(); });
}

namespace detail {

void ask(std::string_view prompt, const Presentation& p, int16_t mode) {
    if (mode != 0) TK.INMODE = mode;
    take_answer([&] { put_text(prompt, p, LineEnd::None); });
}

}  // namespace detail

void GET_KEY() { run_input(2); }

void GET_KEYECHO() { run_input(3); }

void GET_KEYLOOP() {
    run_input(4);
    SB.LASTKEY = TK.CURKEY;
}

void GET_INKEY() {
    run_input(5);
    SB.LASTKEY = TK.CURKEY;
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
    pause_prompt("Press <any key> to continue...");
    GET_KEY();
}

void MORE() {
    pause_prompt("Press <ENTER> to continue <E> to end...");
    GET_KEYECHO();
    OUT_PUT();
}

}  // namespace kestrel
