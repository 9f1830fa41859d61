// Sysop chat: the sysop breaks into a waiting input and types with the
// caller until Esc at the local keyboard.
#include <string>

#include "console/console_state.h"
#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {

namespace detail {
// A key of the chat: echoed in its colours, lines wrapped by the word.
void chat_echo(const Key& key);
}  // namespace detail
using detail::terminal_state;
using detail::supervision_state;
using detail::console_state;

namespace {

constexpr int16_t PromptColour = 3;
constexpr char EscKey = 27;

using detail::send_piece;

// Each side has its own text because their colour sequences differ. A local caller (SB.LOCAL not
// 0) gets nothing over the line, and the console gets nothing unless SB.DISPLAY is 1, so chat code
// can call this without asking who is present.
void send_both(const std::string& to_caller, const std::string& to_console) {
    if (SB.LOCAL == 0) {
        CHK_CARR();
        detail::caller_send(to_caller, detail::Site::ChkKey, detail::loc::Chat);
    }
    if (SB.DISPLAY == 1) {
        detail::console_write(to_console);
        CHECKSCROLL();
    }
}

// Sends text after the pending attribute sequences, then drops them.
void send_with_colours(const std::string& text) {
    // ATTRSEQ carries the caller's colours and LOCALSEQ the console's. Both are dropped once sent,
    // or the next piece of text would repeat them.
    send_both(SB.ATTRSEQ + text, terminal_state.LOCALSEQ + text);
    SB.ATTRSEQ.clear();
    detail::local_sequence_sent();
}

// SB.FORE is lent to the prompt, so the typist's colour is kept first and set again afterwards.
// The closing call with an empty text sends just the colour sequences, ready for the next letter.
void new_chat_line() {
    const int16_t typist = SB.FORE;
    send_both("\r\n", "\r\n");
    SB.FORE = PromptColour;
    detail::invalidate_colours();
    SET_COLORS();
    send_with_colours(">");
    SB.FORE = typist;
    detail::invalidate_colours();
    SET_COLORS();
    send_with_colours("");
}

// The unfinished word at the end of the line goes to a new line.
void wrap_word() {
    // Letters are taken from the end of ANSWER and put at the front of word, so they keep their
    // order: "see you tom" leaves "see you " and gives "tom". An answer that ends in a space
    // yields an empty word and just a new line.
    std::string word;
    while (!SB.ANSWER.empty() && SB.ANSWER.back() != ' ') {
        GETCURSOR();
        // Stops short of the prompt when one word fills the whole line.
        if (terminal_state.CURCOL < 3) break;
        word.insert(word.begin(), SB.ANSWER.back());
        SB.ANSWER.pop_back();
        // Back one column, a blank over the letter, and back again, on both sides.
        send_both("\b \b", "\b \b");
    }
    LEFTTRUN(word);
    new_chat_line();
    send_both(word, word);
    // ANSWER holds what stands on the new line, so a later wrap moves this word whole.
    SB.ANSWER = word;
}

void start_chat() {
    console_state.CHAT = 1;
    detail::divert_keys(detail::chat_echo);
    // Must be read before the mode is set to None below; end_chat puts it back.
    console_state.CHATSAVEDMODE = terminal_state.INMODE;
    detail::set_input_mode(detail::InputMode::None);
    auto bell = detail::pending_presentation(7);
    bell.beep = 1;
    detail::put_owned_text(SB.OUTLINE, bell, detail::LineEnd::CrLf);
    CVTTIME();
    detail::put_text("SysOp CHAT active at " + SB.HHMM.substr(0, 5), detail::pending_presentation(),
                     detail::LineEnd::CrLf);
    detail::start_chat_clock();
    OUT_PUT();
    // The answer in progress is lost; the line text starts empty.
    SB.ANSWER.clear();
    // No key has been echoed yet: -1 makes the first one differ and set its colours.
    console_state.CHATECHOFORE = -1;
    send_piece(PromptColour, ">");
    detail::set_cursor_on(1);
    GETCURSOR();
    RESTORECURSOR();
}

// One pass of the loop; false when the sysop pressed Esc.
bool chat_step() {
    // Esc counts only when it came from the local keyboard. KEY_FUNCT ignores ordinary letters, so
    // those go on to check_key. The step waits only when neither side brought a key and KEYBUF is
    // empty, and the caller's output is flushed before that wait.
    detail::supervise_step();
    bool fresh = false;
    bool local = detail::take_local_key(fresh);
    if (local && terminal_state.CURKEY == std::string(1, EscKey)) return false;
    if (local) KEY_FUNCT();
    bool took = detail::check_key();
    if (!took && !local && terminal_state.KEYBUF.empty()) {
        detail::caller_flush(detail::Site::ChkKey, detail::loc::Chat);
        detail::wait_input(detail::next_minute_deadline(), true);
    }
    return true;
}

// Undoes start_chat. The Esc that ended the chat was not consumed by chat_step, so it is dropped
// before the interrupted input gets its mode back.
void end_chat(int16_t cursor_on) {
    detail::put_owned_text(SB.OUTLINE, detail::pending_presentation(7), detail::LineEnd::CrLf);
    CVTTIME();
    detail::put_text("SysOp CHAT ended at " + SB.HHMM.substr(0, 5), detail::pending_presentation(),
                     detail::LineEnd::CrLf);
    OUT_PUT();
    detail::resumed_line();
    OUT_PUT();
    SB.ANSWER.clear();
    detail::stop_chat_clock();
    console_state.CHAT = 0;
    detail::divert_keys(nullptr);
    detail::drop_key();
    detail::set_input_mode(console_state.CHATSAVEDMODE);
    detail::set_cursor_on(cursor_on);
    GETCURSOR();
    RESTORECURSOR();
}

}  // namespace

namespace detail {

// Near the right edge a space is swallowed and becomes the line break, while another character
// first takes its unfinished word down to a new line. ANSWER follows the text of the line, since
// wrap_word reads the word from it.
void chat_echo(const Key& key) {
    if (SB.FORE != console_state.CHATECHOFORE) {
        detail::invalidate_colours();
        SET_COLORS();
        console_state.CHATECHOFORE = SB.FORE;
    }
    if (key.text == "\r") {
        new_chat_line();
        SB.ANSWER.clear();
        detail::drop_key();
        return;
    }
    GETCURSOR();
    if (terminal_state.CURCOL > 77) {
        if (key.text == " ") {
            new_chat_line();
            SB.ANSWER.clear();
            detail::drop_key();
            return;
        }
        wrap_word();
    }
    send_with_colours(key.text);
    GETCURSOR();
    if (terminal_state.CURCOL > 78) new_chat_line();
    SB.ANSWER += key.text;
}

}  // namespace detail

// Chat needs a remote caller, a visible console and an input to break into. The cursor state is
// read before start_chat, which switches the cursor on. The call returns when the sysop has
// pressed Esc.
void F10_KEY() {
    if (SB.LOCAL == 1 || console_state.CHAT == 1 || SB.DISPLAY == 0 || terminal_state.INMODE == detail::InputMode::None)
        return;
    const int16_t cursor_on = terminal_state.CURSORON;
    start_chat();
    while (chat_step()) {
    }
    end_chat(cursor_on);
}

}  // namespace kestrel
