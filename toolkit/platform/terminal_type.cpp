/*
 * Picks a terminal type whose terminfo description can place the cursor, and builds cursor moves
 * from the current description. TERM is tried first, then the built-in names; an empty name in the
 * result means no console. Probing leaves no description loaded, so cursor_move_sequence needs one
 * set up after the choice.
 */
#include "platform/terminal_type.h"

// After our own header: term.h defines names such as lines and columns.
#include <curses.h>
#include <term.h>

namespace kestrel::platform {

namespace {

enum class Fit { Unknown, CannotPlaceCursor, Usable };

constexpr const char* built_in_choices[] = {"xterm-256color", "ansi", "vt100"};

Fit fit_of(const std::string& name) {
    int err = 0;
    // Passing err makes setupterm return on failure instead of printing a message and exiting.
    if (name.empty() || setupterm(name.c_str(), -1, &err) != OK) return Fit::Unknown;
    char* place = tigetstr("cup");
    // tigetstr returns null for an absent capability and -1 for one that is not a string.
    const bool usable = place && place != reinterpret_cast<char*>(-1) && tigetflag("hc") <= 0;
    del_curterm(cur_term);
    return usable ? Fit::Usable : Fit::CannotPlaceCursor;
}

}  // namespace

TerminalType choose_terminal_type(const char* term) {
    const std::string asked = term ? term : "";
    const Fit fit = fit_of(asked);
    if (fit == Fit::Usable) return {asked, ""};
    // A known but unfit type gets no substitute; only an unset or unknown one does.
    if (fit == Fit::CannotPlaceCursor) {
        return {"", "terminal type \"" + asked +
                        "\" cannot place the cursor, so the console is not shown; "
                        "set TERM to your terminal's type (e.g. TERM=xterm-256color)"};
    }
    const std::string why = asked.empty() ? "TERM is not set" : "terminal type \"" + asked + "\" is not known here";
    for (const char* choice : built_in_choices) {
        if (fit_of(choice) == Fit::Usable) return {choice, why + "; the console uses " + choice};
    }
    return {"", why +
                    ", nor are xterm-256color, ansi and vt100 (no terminal descriptions installed?), "
                    "so the console is not shown"};
}

std::string cursor_move_sequence(int row, int col) {
    // Static because the captureless lambda given to tputs cannot reach a local, so concurrent
    // calls would share it.
    static std::string out;
    out.clear();
    char* place = tigetstr("cup");
    if (!place || place == reinterpret_cast<char*>(-1)) return out;
    // Row and col count from 0: with xterm, 4 and 9 give ESC [5;10H.
    tputs(tiparm(place, row, col), 1, [](int c) {
        out += static_cast<char>(c);
        return c;
    });
    return out;
}

}  // namespace kestrel::platform
