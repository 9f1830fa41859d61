// The caller's terminal: its window and its character set.
#include <algorithm>

#include "io/io.h"
#include "platform/telnet.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel::detail {

namespace {

int16_t clamp_size(int value) { return static_cast<int16_t>(std::clamp(value, 0, 9999)); }

}  // namespace

CallerSize caller_size() {
    CallerSize size{terminal_state.TERMCOLS, terminal_state.TERMROWS};
    if (!line().is_open()) return size;
    const platform::TelnetCodec* telnet = line().telnet();
    if (!telnet || telnet->size_reports() == 0) return size;
    const auto reported = telnet->window_size();
    if (reported.columns > 0) size.columns = clamp_size(reported.columns);
    if (reported.rows > 0) size.rows = clamp_size(reported.rows);
    return size;
}

int page_lines() {
    const int rows = caller_size().rows;
    return rows > 0 ? std::max(rows - 4, 1) : 21;
}

void set_caller_window(int columns, int rows) {
    terminal_state.TERMCOLS = clamp_size(columns);
    terminal_state.TERMROWS = clamp_size(rows);
}

void set_caller_charset(platform::Charset charset) {
    terminal_state.CHARSET = charset;
    line().set_charset(charset);
}

}  // namespace kestrel::detail
