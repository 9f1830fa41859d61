#include "platform/renderer.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/frame_diff.h"
#include "platform/terminal_type.h"

// After our own headers: curses defines names such as clear and erase.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace kestrel::platform {

namespace {

// What emergency_terminal_restore() puts back, saved before curses takes the
// terminal. Plain data only, so a signal handler may read it.
struct SavedTerminal {
    int in_fd = -1;
    int out_fd = -1;
    termios in{};
    termios out{};
    bool have_in = false;
    bool have_out = false;
};
SavedTerminal saved;
volatile sig_atomic_t terminal_taken = 0;

// A burst of bells (a file full of them) rings this many times at most.
constexpr int MaxBellsAtOnce = 3;

constexpr char reset_sequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// PC colour number to curses colour number.
constexpr std::array<short, 8> curses_colour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// One pair per foreground/background; pair 0 is fixed by curses as the
// default colours, so it takes white on black and black on black moves to 7.
short pair_of(int fg, int bg) {
    const int n = bg * 8 + fg;
    return static_cast<short>(n == 7 ? 0 : n == 0 ? 7 : n);
}

bool utf8_ctype() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && std::strcmp(codeset, "UTF-8") == 0;
}

// Only the character type is changed: number formatting of the door stays "C".
void ensure_utf8_locale() {
    for (const char* name : {"", "C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (utf8_ctype()) return;
        std::setlocale(LC_CTYPE, name);
    }
}

bool same_terminal(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

bool have_string(const char* cap) {
    const char* s = tigetstr(cap);
    return s && s != reinterpret_cast<const char*>(-1) && *s;
}

// The rows a screen leaves in view: through its last text, and at least
// those above the cursor.
std::string screen_text(const ScreenModel& screen) {
    int last = screen.cursor_row() - 1;
    for (int row = ScreenModel::Rows; row > last; --row) {
        auto cells = screen.row_text(row);
        if (std::any_of(cells.begin(), cells.end(), [](uint8_t c) { return c != ' ' && c != 0; })) {
            last = row;
            break;
        }
    }
    std::string out;
    for (int row = 1; row <= last; ++row) {
        auto cells = screen.row_text(row);
        auto end = cells.end();
        while (end != cells.begin() && (end[-1] == ' ' || end[-1] == 0)) --end;
        for (auto c = cells.begin(); c != end; ++c) out += cp437_to_utf8(*c);
        out += "\r\n";
    }
    return out;
}

void write_all(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

class TerminalRenderer final : public Renderer {
public:
    TerminalRenderer(SCREEN* screen, FILE* in, FILE* out, int in_fd, int out_fd)
        : screen_(screen), in_(in), out_(out), in_fd_(in_fd), out_fd_(out_fd),
          separate_input_(!same_terminal(in_fd, out_fd)), alternate_screen_(have_string("smcup")) {
        raw();
        noecho();
        nonl();
        keypad(stdscr, FALSE);
        intrflush(stdscr, FALSE);
        scrollok(stdscr, FALSE);
        leaveok(stdscr, FALSE);
        if (has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS >= 64) {
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
            for (int bg = 0; bg < 8; ++bg) {
                for (int fg = 0; fg < 8; ++fg) {
                    if (pair_of(fg, bg) != 0) init_pair(pair_of(fg, bg), curses_colour[fg], curses_colour[bg]);
                }
            }
            colours_ = true;
        }
        if (separate_input_) make_raw(in_fd_);
    }

    ~TerminalRenderer() override { shutdown(nullptr); }

    void render(const ScreenModel& screen) override {
        if (done_ || suspended_) return;
        follow_window_size();
        // Bells counted since the last frame of this screen ring once each.
        const int bells = &screen == last_screen_ ? screen.bells() - last_bells_ : 0;
        last_bells_ = screen.bells();
        if (!full_ && &screen == last_screen_ && screen.generation() == last_generation_) return;
        if (full_) {
            werase(stdscr);
            clearok(curscr, TRUE);
        }
        const Layout at = layout();
        if (full_ && at.warning_row >= 0) draw_size_warning(at.warning_row, at.cols);
        // Cells off the terminal count as drawn: a change of size repaints all.
        auto draw_cells = [&](int row, int col, int end) {
            row -= at.top;
            if (row < 0 || row >= at.rows || row == at.warning_row) return;
            for (end = std::min(end, at.cols); col < end; ++col) draw(row, col, screen.cell(row + at.top + 1, col + 1));
        };
        if (full_) {
            last_ = screen.cells();
            for (int row = 0; row < ScreenModel::Rows; ++row) draw_cells(row, 0, at.cols);
        } else {
            update_frame(last_, screen.cells(),
                         [&](const CellRun& run) { draw_cells(run.row - 1, run.col - 1, run.col - 1 + run.count); });
        }
        place_cursor(screen, at);
        wrefresh(stdscr);
        for (int i = 0; i < std::min(bells, MaxBellsAtOnce); ++i) beep();
        full_ = false;
        last_screen_ = &screen;
        last_generation_ = screen.generation();
    }

    void suspend(const ScreenModel& screen) override {
        if (done_ || suspended_) return;
        render(screen);
        def_prog_mode();
        endwin();
        leave_in_view(screen);
        if (separate_input_ && saved.have_in) tcsetattr(in_fd_, TCSANOW, &saved.in);
        suspended_ = true;
    }

    void resume() override {
        if (done_ || !suspended_) return;
        suspended_ = false;
        if (separate_input_) make_raw(in_fd_);
        reset_prog_mode();
        clearok(curscr, TRUE);
        wrefresh(stdscr);
        full_ = true;
        cursor_mode_ = -1;
    }

    void shutdown(const ScreenModel* last) override {
        if (done_) return;
        if (last && !suspended_) render(*last);
        done_ = true;
        if (!suspended_) endwin();
        if (last && !suspended_) leave_in_view(*last);
        delscreen(screen_);
        std::fclose(out_);
        std::fclose(in_);
        if (separate_input_ && saved.have_in) tcsetattr(in_fd_, TCSANOW, &saved.in);
        terminal_taken = 0;
    }

private:
    // Curses never reads keys here, so it never hears of a resize; ask the terminal.
    void follow_window_size() {
        winsize ws{};
        if (ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
        if (ws.ws_row == LINES && ws.ws_col == COLS) return;
        resize_term(ws.ws_row, ws.ws_col);
        full_ = true;
    }

    // Where the console goes on the terminal. One shorter than 25 rows loses
    // the console's top rows, so that the status lines stay in view; one
    // narrower than 80 columns gives its top row to a warning.
    struct Layout {
        int rows;         // terminal rows used
        int cols;         // terminal columns used
        int top;          // console rows above the terminal's first
        int warning_row;  // terminal row of the warning, or -1
    };
    Layout layout() const {
        const int rows = std::min(LINES, ScreenModel::Rows);
        const int cols = std::min(COLS, ScreenModel::Cols);
        return {rows, cols, ScreenModel::Rows - rows, COLS < ScreenModel::Cols && rows > 0 ? 0 : -1};
    }

    // The terminal's top row, when it cuts the console's columns off.
    void draw_size_warning(int row, int cols) {
        char text[96];
        std::snprintf(text, sizeof text, " Terminal %dx%d is smaller than 80x25 ", COLS, LINES);
        std::string line(text);
        line.resize(static_cast<std::size_t>(cols), ' ');
        wattrset(stdscr, A_REVERSE | A_BOLD);
        mvwaddnstr(stdscr, row, 0, line.c_str(), cols);
        wattrset(stdscr, A_NORMAL);
    }

    // After endwin: a terminal with an alternate screen is back on its own
    // screen, where the text is written again; one without still shows the
    // console, and only the cursor moves below the text.
    void leave_in_view(const ScreenModel& screen) {
        const std::string text = screen_text(screen);
        if (alternate_screen_) {
            write_all(out_fd_, text);
            return;
        }
        const int rows = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        const int row = std::min(rows, std::min(LINES, ScreenModel::Rows));
        const std::string place = row > 0 ? cursor_move_sequence(row - 1, 0) : std::string();
        write_all(out_fd_, place.empty() ? text : place + "\r\n");
    }

    void draw(int row, int col, const Cell& cell) {
        wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), 0};
        if (wcwidth(text[0]) != 1) text[0] = L'?';  // the locale cannot show it
        attr_t attrs = A_NORMAL;
        if (cell.attr & 0x08) attrs |= A_BOLD;
        if (cell.attr & 0x80) attrs |= A_BLINK;
        short pair = 0;
        if (colours_) {
            pair = pair_of(cell.attr & 0x07, (cell.attr >> 4) & 0x07);
        } else if (cell.attr & 0x70) {
            attrs |= A_REVERSE;
        }
        cchar_t cc{};
        setcchar(&cc, text, attrs, pair, nullptr);
        mvwadd_wch(stdscr, row, col, &cc);
    }

    void place_cursor(const ScreenModel& screen, const Layout& at) {
        // A cursor of more than half the cell height shows as a block.
        const bool tall = screen.cursor_stop() - screen.cursor_start() >= 4;
        const int mode = screen.cursor_visible() ? (tall ? 2 : 1) : 0;
        if (mode != cursor_mode_) {
            curs_set(mode);
            cursor_mode_ = mode;
        }
        if (at.rows > 0 && at.cols > 0) {
            const int row = std::clamp(screen.cursor_row() - at.top, 1, at.rows);
            wmove(stdscr, row - 1, std::min(screen.cursor_col(), at.cols) - 1);
        }
    }

    SCREEN* screen_;
    FILE* in_;
    FILE* out_;
    int in_fd_;
    int out_fd_;
    bool separate_input_;
    bool alternate_screen_;
    bool colours_ = false;
    bool full_ = true;
    bool suspended_ = false;
    bool done_ = false;
    int cursor_mode_ = -1;
    int last_bells_ = 0;
    const ScreenModel* last_screen_ = nullptr;
    uint64_t last_generation_ = 0;
    Frame last_{};
};

FILE* open_copy(int fd, const char* mode) {
    const int copy = dup(fd);
    if (copy < 0) return nullptr;
    FILE* f = fdopen(copy, mode);
    if (!f) close(copy);
    return f;
}

}  // namespace

std::unique_ptr<Renderer> make_terminal_renderer(int in_fd, int out_fd, const Tell& tell) {
    if (terminal_taken || !isatty(in_fd) || !isatty(out_fd)) return nullptr;
    const TerminalType type = choose_terminal_type(std::getenv("TERM"));
    if (tell && !type.note.empty()) tell(type.note);
    if (type.name.empty()) return nullptr;
    ensure_utf8_locale();

    saved.in_fd = in_fd;
    saved.out_fd = out_fd;
    saved.have_in = tcgetattr(in_fd, &saved.in) == 0;
    saved.have_out = tcgetattr(out_fd, &saved.out) == 0;

    // Copies, so closing the streams at shutdown leaves the caller's descriptors open.
    FILE* in = open_copy(in_fd, "r");
    FILE* out = open_copy(out_fd, "w");
    SCREEN* screen = (in && out) ? newterm(type.name.c_str(), out, in) : nullptr;
    if (!screen) {
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        if (tell) tell("the terminal (" + type.name + ") cannot be set up, so the console is not shown");
        return nullptr;
    }
    set_term(screen);
    terminal_taken = 1;
    return std::make_unique<TerminalRenderer>(screen, in, out, in_fd, out_fd);
}

void emergency_terminal_restore() {
    if (!terminal_taken) return;
    [[maybe_unused]] ssize_t n = write(saved.out_fd, reset_sequence, sizeof reset_sequence - 1);
    if (saved.have_out) tcsetattr(saved.out_fd, TCSANOW, &saved.out);
    if (saved.have_in) tcsetattr(saved.in_fd, TCSANOW, &saved.in);
}

}  // namespace kestrel::platform
