// Which terminal description the console draws with: the one TERM names when
// this machine knows it and it can place the cursor, else the first built-in
// choice this machine knows (xterm-256color, ansi, vt100), which every common
// terminal understands.
#pragma once

#include <string>

namespace kestrel::platform {

struct TerminalType {
    std::string name;  // empty: this terminal cannot show the console
    std::string note;  // for the sysop on standard error; empty when TERM serves as it is
};

TerminalType choose_terminal_type(const char* term);

// What moves the cursor to row, col (from 0) on the terminal curses has set
// up, with the delays it needs; empty when it cannot.
std::string cursor_move_sequence(int row, int col);

}  // namespace kestrel::platform
