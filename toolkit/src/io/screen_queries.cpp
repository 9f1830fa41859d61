// The console's screen as the door's procedures read and scroll it.
#include "io/io.h"
#include "kestrel/kestrel.h"

namespace kestrel {

void QGETCURS(int16_t& row, int16_t& column, int16_t& page) {
    auto& s = detail::screen();
    row = static_cast<int16_t>(s.cursor_row());
    column = static_cast<int16_t>(s.cursor_col());
    page = 0;
}

void QGETATTR(int16_t row, int16_t column, int16_t& attribute) {
    auto& s = detail::screen();
    attribute = s.cell(row, column).attr;
}

void QSCROLL(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attribute, int16_t lines) {
    detail::screen().scroll_window(top, left, bottom, right, static_cast<uint8_t>(attribute), lines);
}

}  // namespace kestrel
