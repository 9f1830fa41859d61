/*
 * Keeps a text screen of 80 by 25 cells with a cursor, and applies printing, scrolling, clearing
 * and cursor moves to it. Rows and columns count from 1. Two kinds of work are put off: whole
 * lines from put_lines() and full-width clears from scroll_window() are only noted, and
 * draw_held_lines() puts them into cells_ once the cells are needed. Changes are marked with
 * touch() when they are made, not when they are drawn. Code that reads or writes cells_ directly
 * has to draw what is held first, or it works on old contents.
 */
#include "platform/screen_model.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel::platform {

namespace {

constexpr Cell blank(uint8_t attr) { return Cell{' ', attr}; }

// Nothing is checked here, so row and column must already be in range: (1, 1) gives 0 and (25, 80)
// gives 1999.
int index_of(int row, int col) { return (row - 1) * ScreenModel::Cols + (col - 1); }

int clamp_row(int row) { return std::clamp(row, 1, ScreenModel::Rows); }
int clamp_col(int col) { return std::clamp(col, 1, ScreenModel::Cols); }

// Writes n characters in one attribute. A cell is two bytes, character first:
// with SSE2 sixteen cells are two interleaving stores (a run of sixteen or
// more ends with sixteen that overlap the ones before) and eight one, else
// on a little-endian machine four cells are one 64-bit store.
void fill_cells(Cell* out, const uint8_t* chars, std::size_t n, uint8_t attr) {
    static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi8(static_cast<char>(attr));
    auto sixteen = [&](std::size_t at) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(c, wide));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(c, wide));
    };
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) sixteen(i);
        // With n = 20 the loop covers cells 0 to 15 and this store covers 4 to 19, writing 4 to 15
        // a second time with the same values. It needs n >= 16, or it would start before the
        // buffer.
        if (i < n) sixteen(n - 16);
        return;
    }
    if (n - i >= 8) {
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chars + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(c, wide));
        i += 8;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Spreads four characters over eight bytes and puts the attribute between them. "ABCD"
        // loads as 0x44434241, becomes 0x0000444300004241, then 0x0044004300420041; with attr 7
        // the result is 0x0744074307420741, stored as 41 07 42 07 43 07 44 07.
        const uint64_t attrs = 0x0100010001000100ULL * attr;
        for (const std::size_t whole = n / 4 * 4; i < whole; i += 4) {
            uint32_t four = 0;
            std::memcpy(&four, chars + i, sizeof four);
            uint64_t x = four;
            x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
            x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
            x |= attrs;
            std::memcpy(static_cast<void*>(out + i), &x, sizeof x);
        }
    }
    for (; i < n; ++i) out[i] = Cell{chars[i], attr};
}

// n blanks in attr: eight cells to a store with SSE2, four stores a turn;
// else four cells to a store.
void fill_blanks(Cell* out, std::size_t n, uint8_t attr) {
    const uint64_t four = 0x0001000100010001ULL * (static_cast<uint64_t>(attr) << 8 | ' ');
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i eight = _mm_set1_epi64x(static_cast<long long>(four));
    auto store = [&](std::size_t at) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), eight); };
    // A row of 80 cells takes two turns of this loop and two single stores after it, so the
    // smaller loops below have nothing left to do.
    for (; i + 32 <= n; i += 32) {
        store(i);
        store(i + 8);
        store(i + 16);
        store(i + 24);
    }
    for (; i + 8 <= n; i += 8) store(i);
#endif
    for (const std::size_t whole = n / 4 * 4; i < whole; i += 4)
        std::memcpy(static_cast<void*>(out + i), &four, sizeof four);
    for (; i < n; ++i) out[i] = blank(attr);
}

}  // namespace

ScreenModel::ScreenModel() { cells_.fill(blank(7)); }

void ScreenModel::set_cursor(int row, int col) {
    row = clamp_row(row);
    col = clamp_col(col);
    // A move to the same place is no change, so it does not call touch().
    if (row == row_ && col == col_) return;
    row_ = row;
    col_ = col;
    touch();
}

void ScreenModel::set_cursor_visible(bool visible) {
    if (visible == cursor_visible_) return;
    cursor_visible_ = visible;
    touch();
}

void ScreenModel::set_cursor_shape(int start, int stop) {
    start = std::clamp(start, 0, 31);
    stop = std::clamp(stop, 0, 31);
    if (start == cursor_start_ && stop == cursor_stop_) return;
    cursor_start_ = start;
    cursor_stop_ = stop;
    touch();
}

// Reading can trigger drawing: when the row lies in a held or blanked range, everything put off is
// drawn first. The cells and the notes about held work therefore change even in this const method.
// With a count of 0 a range is empty and matches no row.
const Cell& ScreenModel::cell(int row, int col) const {
    row = clamp_row(row);
    if ((row >= held_row_ && row < held_row_ + held_rows_) || (row >= blank_row_ && row < blank_row_ + blank_rows_))
        draw_held_lines();
    return cells_[index_of(row, clamp_col(col))];
}

// The caller may write through the reference, so this counts as a change.
Cell& ScreenModel::cell_at(int row, int col) {
    draw_held();
    touch();
    return cells_[index_of(clamp_row(row), clamp_col(col))];
}

// The cursor wraps at once: a character in column 80 moves it to column 1 and feeds a line, which
// scrolls if the row is the scroll bottom.
void ScreenModel::put(uint8_t ch) {
    draw_held();
    cells_[index_of(row_, col_)] = Cell{ch, attr_};
    touch();
    if (col_ < Cols) {
        ++col_;
        return;
    }
    col_ = 1;
    line_feed();
}

void ScreenModel::put_run(const uint8_t* chars, std::size_t n) {
    if (n == 0) return;
    draw_held();
    touch();
    while (n > 0) {
        // Each turn fills at most the rest of the row. Ten characters from column 75 go as six, a
        // wrap, then four, which leaves the cursor in column 5. A run that ends exactly in column
        // 80 wraps as well, as in put().
        const auto room = static_cast<std::size_t>(Cols - col_ + 1);
        const std::size_t k = n < room ? n : room;
        Cell* cell = &cells_[static_cast<std::size_t>(index_of(row_, col_))];
        fill_cells(cell, chars, k, attr_);
        chars += k;
        n -= k;
        if (k == room) {
            col_ = 1;
            line_feed();
        } else {
            col_ += static_cast<int>(k);
        }
    }
}

// Holds text back instead of drawing it when it is whole lines from column 1 that cause no
// scrolling and continue the block already held, in the same attribute. Otherwise draw_lines()
// draws it now. Held lines are placed one to a row without wrapping, so text with a line that
// fills or overruns the row needs wide set, and count must equal the number of newlines.
void ScreenModel::put_lines(std::string_view lines, int count, bool wide) {
    if (lines.empty()) return;
    const bool joins = held_rows_ == 0 || (held_row_ + held_rows_ == row_ && held_attr_ == attr_);
    // From row 20 with scroll bottom 23, three lines can be held and leave the cursor on row 23; a
    // fourth would scroll, so four are drawn.
    if (col_ != 1 || wide || lines.back() != '\n' || row_ + count > scroll_bottom_ || !joins) {
        draw_lines(lines);
        return;
    }
    if (held_rows_ == 0) {
        held_row_ = row_;
        held_attr_ = attr_;
        held_.clear();
    }
    held_.append(lines);
    held_rows_ += count;
    row_ += count;
    touch();
}

// Drops a carriage return only at the end of a line; one elsewhere is drawn as a character. Text
// after the last newline leaves the cursor behind it. draw_held_lines() splits lines the same way,
// and the two must stay alike so that held and drawn text look the same.
void ScreenModel::draw_lines(std::string_view lines) {
    for (std::size_t at = 0; at < lines.size();) {
        const auto* lf = static_cast<const char*>(std::memchr(lines.data() + at, '\n', lines.size() - at));
        const std::size_t end = lf ? static_cast<std::size_t>(lf - lines.data()) : lines.size();
        std::size_t text_end = end;
        if (text_end > at && lines[text_end - 1] == '\r') --text_end;
        put_run(reinterpret_cast<const uint8_t*>(lines.data() + at), text_end - at);
        if (lf) new_line();
        at = end + 1;
    }
}

void ScreenModel::draw_held_lines() const {
    // The blanks go first because held text is always newer: scroll_window() draws or drops held
    // lines before it notes a clear. The other order would wipe out text printed after the clear.
    if (blank_rows_ > 0) {
        fill_blanks(&cells_[static_cast<std::size_t>(index_of(blank_row_, 1))],
                    static_cast<std::size_t>(blank_rows_) * Cols, blank_attr_);
        blank_rows_ = 0;
    }
    if (held_rows_ == 0) return;
    int row = held_row_;
    const std::string_view lines(held_);
    for (std::size_t at = 0; at < lines.size(); ++row) {
        const auto* lf = static_cast<const char*>(std::memchr(lines.data() + at, '\n', lines.size() - at));
        const std::size_t end = lf ? static_cast<std::size_t>(lf - lines.data()) : lines.size();
        std::size_t text_end = end;
        if (text_end > at && lines[text_end - 1] == '\r') --text_end;
        // Only the characters of the line are written; the rest of the row keeps what it had.
        fill_cells(&cells_[static_cast<std::size_t>(index_of(row, 1))],
                   reinterpret_cast<const uint8_t*>(lines.data() + at), text_end - at, held_attr_);
        at = end + 1;
    }
    held_rows_ = 0;
    held_.clear();
}

void ScreenModel::carriage_return() { set_cursor(row_, 1); }

void ScreenModel::new_line() {
    // Marked here because line_feed() changes nothing on the last row when the scroll bottom is
    // higher up.
    if (col_ != 1) {
        col_ = 1;
        touch();
    }
    line_feed();
}

void ScreenModel::set_scroll_bottom(int row) { scroll_bottom_ = clamp_row(row); }

void ScreenModel::line_feed() {
    // Scrolling happens only from the scroll bottom itself and moves rows 1 to that row up by one;
    // rows below it stay. A cursor below it just moves down, and stops at the last row.
    if (row_ == scroll_bottom_) {
        draw_held();
        std::copy(cells_.begin() + Cols, cells_.begin() + index_of(row_, Cols) + 1, cells_.begin());
        fill_blanks(&cells_[static_cast<std::size_t>(index_of(row_, 1))], Cols, 7);
        touch();
    } else if (row_ < Rows) {
        ++row_;
        touch();
    }
}

void ScreenModel::backspace() { set_cursor(row_, col_ - 1); }

// Stops are at columns 9, 17, 25 and so on: column 8 goes to 9, and 9 to 17. From column 73 on the
// result is 81, which set_cursor() limits to 80.
void ScreenModel::tab() { set_cursor(row_, ((col_ - 1) / 8 + 1) * 8 + 1); }

// Scrolls a window up by the given lines and fills the freed ones with blanks in attr; 0 or less,
// or the window's height or more, clears it. The cursor goes to the top left corner, even when the
// window turns out empty.
void ScreenModel::scroll_window(int top, int left, int bottom, int right, uint8_t attr, int lines) {
    top = clamp_row(top);
    bottom = clamp_row(bottom);
    left = clamp_col(left);
    right = clamp_col(right);
    set_cursor(top, left);
    if (top > bottom || left > right) return;

    const int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    const auto width = static_cast<std::size_t>(right - left + 1);
    // Kept lines that this clears whole are dropped unseen.
    if (held_rows_ > 0) {
        const bool cleared = lines == height && width == Cols && top <= held_row_ &&
                             bottom >= held_row_ + held_rows_ - 1;
        if (cleared) {
            held_rows_ = 0;
            held_.clear();
        } else {
            draw_held();
        }
    }
    if (width == Cols && lines == height) {
        // Only one blank range can be on note, so a different earlier one is drawn now. The same
        // range in the same attribute is simply noted again.
        if (blank_rows_ > 0 && (blank_row_ != top || blank_rows_ != height || blank_attr_ != attr)) draw_held_lines();
        blank_row_ = top;
        blank_rows_ = height;
        blank_attr_ = attr;
        touch();
        return;
    }
    draw_held();
    if (width == Cols) {
        // Whole rows lie end to end: one move and one fill.
        const auto kept = static_cast<std::size_t>(height - lines) * Cols;
        auto first = cells_.begin() + index_of(top, 1);
        std::copy_n(first + lines * Cols, kept, first);
        fill_blanks(&*(first + static_cast<std::ptrdiff_t>(kept)), static_cast<std::size_t>(lines) * Cols, attr);
        touch();
        return;
    }
    // Going from the top down, each source row is read before it is overwritten.
    for (int row = top; row <= bottom; ++row) {
        const int source = row + lines;
        auto to = cells_.begin() + index_of(row, left);
        if (source <= bottom) {
            std::copy_n(cells_.begin() + index_of(source, left), width, to);
        } else {
            fill_blanks(&*to, width, attr);
        }
    }
    touch();
}

void ScreenModel::clear(uint8_t attr) { scroll_window(1, 1, Rows, Cols, attr, 0); }

void ScreenModel::erase_to_end_of_line() {
    draw_held();
    fill_blanks(&cells_[static_cast<std::size_t>(index_of(row_, col_))], static_cast<std::size_t>(Cols - col_ + 1),
                attr_);
    touch();
}

void ScreenModel::save_cursor() {
    saved_row_ = row_;
    saved_col_ = col_;
}

void ScreenModel::restore_cursor() { set_cursor(saved_row_, saved_col_); }

std::array<uint8_t, ScreenModel::Cols> ScreenModel::row_text(int row) const {
    std::array<uint8_t, Cols> text{};
    for (int col = 1; col <= Cols; ++col) text[col - 1] = cell(row, col).ch;
    return text;
}

}  // namespace kestrel::platform
