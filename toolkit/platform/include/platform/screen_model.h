// The local PC console as a grid of 80 x 25 cells with a cursor. The model only
// changes state; it never touches a file descriptor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::platform {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 7;  // background * 16 + foreground, PC order (1 blue, 4 red), 0x80 blink
    bool operator==(const Cell&) const = default;
};

class ScreenModel {
public:
    static constexpr int Rows = 25;
    static constexpr int Cols = 80;

    ScreenModel();

    // Cursor, 1-based. Out-of-range positions are clamped.
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    void set_cursor(int row, int col);
    bool cursor_visible() const { return cursor_visible_; }
    void set_cursor_visible(bool visible);
    int cursor_start() const { return cursor_start_; }
    int cursor_stop() const { return cursor_stop_; }
    void set_cursor_shape(int start, int stop);

    // Attribute used for the text written next.
    uint8_t attribute() const { return attr_; }
    void set_attribute(uint8_t attr) { attr_ = attr; }

    const Cell& cell(int row, int col) const;  // 1-based, clamped
    Cell& cell_at(int row, int col);
    // Every cell, row by row.
    const std::array<Cell, Rows * Cols>& cells() const {
        draw_held();
        return cells_;
    }

    // The scrolling window is rows 1 to scroll_bottom (25 unless the status
    // lines below it are kept): text that runs on from its last row scrolls
    // the window alone. Rows below it scroll nowhere.
    void set_scroll_bottom(int row);

    // Writes one character at the cursor in the current attribute and moves
    // the cursor on; past column 80 it moves to the next row, and past the
    // window's last row the window scrolls up.
    void put(uint8_t ch);
    // put() for each of n characters, a row at a time.
    void put_run(const uint8_t* chars, std::size_t n);
    // count whole lines of plain text at the cursor: bytes of 32 and up,
    // each line ended by CR LF, wide when one has 80 characters or more; as
    // new_line() after put_run() of each. Lines that start in column 1 and
    // fit above the window's last row are only kept: a clear of the window
    // drops them unseen, and whatever looks at their rows or changes a cell
    // draws them first. A display file that clears the screen every page
    // costs no cell work for its pages.
    void put_lines(std::string_view lines, int count, bool wide);
    void carriage_return();
    void new_line();   // carriage_return() and line_feed()
    void line_feed();  // down one row; on the window's last row the window scrolls
    void backspace();  // one column left, nothing erased
    void tab();        // to the next multiple-of-8 column + 1
    void bell() {
        ++bells_;
        touch();
    }

    // Window operations of the video service: move the cursor to top-left,
    // then scroll the window up by lines (0 clears it), filling with blanks in
    // attr. A clear of whole rows is only noted, and the rows blanked when
    // they are next looked at or changed.
    void scroll_window(int top, int left, int bottom, int right, uint8_t attr, int lines);
    void clear(uint8_t attr);

    // Erase from the cursor to the end of its row in the current attribute.
    void erase_to_end_of_line();

    void save_cursor();
    void restore_cursor();

    // Changes each time anything visible or audible changes; renderers compare it.
    uint64_t generation() const { return generation_; }
    int bells() const { return bells_; }

    // The text of a row (characters only), for tests and tools.
    std::array<uint8_t, Cols> row_text(int row) const;

private:
    void touch() { ++generation_; }
    // The rows cleared and the kept lines into their cells; const for the
    // accessors that look.
    void draw_held() const {
        if (held_rows_ > 0 || blank_rows_ > 0) draw_held_lines();
    }
    void draw_held_lines() const;
    void draw_lines(std::string_view lines);

    mutable std::array<Cell, Rows * Cols> cells_{};
    // Kept lines: held_rows_ rows from held_row_ in held_attr_.
    mutable std::string held_;
    mutable int held_rows_ = 0;
    int held_row_ = 1;
    uint8_t held_attr_ = 7;
    // Whole rows cleared and not yet blanked: blank_rows_ rows from
    // blank_row_ in blank_attr_, under any kept lines.
    mutable int blank_rows_ = 0;
    int blank_row_ = 1;
    uint8_t blank_attr_ = 7;
    int row_ = 1;
    int col_ = 1;
    int saved_row_ = 1;
    int saved_col_ = 1;
    int scroll_bottom_ = Rows;
    bool cursor_visible_ = true;
    int cursor_start_ = 7;
    int cursor_stop_ = 7;
    uint8_t attr_ = 7;
    uint64_t generation_ = 0;
    int bells_ = 0;
};

}  // namespace kestrel::platform
