// Text procedures that look at the caller's screen or write to it: CENT
// centres from the column SCRN.POS moved to, GET.DAY tells of a bad date.
#include <cmath>
#include <string>

#include "kestrel/kestrel.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel {

void CENT(std::string& text) {
    long c = detail::terminal_state.POSCOL;
    long length = static_cast<long>(text.size());
    auto pad = static_cast<long>(round_down(static_cast<double>(80 - length - c + 1) * 0.5));
    if (pad >= 2 && length + pad <= 79) {
        text.insert(0, static_cast<std::size_t>(pad), ' ');
        SB.TABCOL = 0;
        SB.CENTER = 0;
    }
}

namespace detail {

void centre_from_margin(std::string& text) {
    const int16_t poscol = terminal_state.POSCOL;
    terminal_state.POSCOL = 0;
    CENT(text);
    terminal_state.POSCOL = poscol;
}

}  // namespace detail

void GET_DAY(const std::string& date, int16_t& day) {
    if (date.size() != 10) {
        detail::put_text("DP24: Invalid date. Format: MM-DD-YYYY", detail::pending_presentation(),
                         detail::LineEnd::CrLf);
        return;
    }
    std::string result = "   ";
    int16_t status = 0;
    QDATEIN(date, result, "D", status);
    if (status == -1) {
        detail::put_text("DP25: Bad string passed calling GET.DAY", detail::pending_presentation(),
                         detail::LineEnd::CrLf);
        return;
    }
    day = static_cast<int16_t>(numeric_value(result));
}

}  // namespace kestrel
