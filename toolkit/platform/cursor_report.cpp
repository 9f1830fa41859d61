#include "platform/cursor_report.h"

namespace kestrel::platform {

namespace {

constexpr char ESC = '\x1b';
// Longer than any report ("\x1b[" and two numbers of five digits): noise.
constexpr std::size_t MaxReport = 16;

enum class Match { No, Partial, Full };

// Does text start with a report? Full gives its position.
Match match_report(std::string_view text, CursorPosition& at) {
    if (text.size() < 2) return Match::Partial;  // a lone ESC at the end
    if (text[0] != ESC || text[1] != '[') return Match::No;
    int numbers[2] = {0, 0};
    int which = 0;
    std::size_t digits = 0;
    for (std::size_t i = 2; i < text.size() && i < MaxReport; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 5) return Match::No;
            numbers[which] = numbers[which] * 10 + (c - '0');
        } else if (c == ';' && which == 0 && digits > 0) {
            which = 1;
            digits = 0;
        } else if (c == 'R' && which == 1 && digits > 0) {
            at = {numbers[0], numbers[1]};
            return Match::Full;
        } else {
            return Match::No;
        }
    }
    return text.size() < MaxReport ? Match::Partial : Match::No;
}

}  // namespace

void CursorReports::feed(std::string_view in, std::string& rest, std::vector<CursorPosition>& reports) {
    pending_.append(in);
    const std::string_view text = pending_;
    std::size_t from = 0;  // what lies before has been given out
    std::size_t i = 0;
    while ((i = text.find(ESC, i)) != std::string_view::npos) {
        CursorPosition at;
        const Match m = match_report(text.substr(i), at);
        if (m == Match::No) {
            ++i;
            continue;
        }
        rest.append(text.substr(from, i - from));
        from = i;
        if (m == Match::Partial) break;
        reports.push_back(at);
        from = i = text.find('R', i) + 1;
    }
    if (i == std::string_view::npos) {
        rest.append(text.substr(from));
        pending_.clear();
    } else {
        pending_.erase(0, from);
    }
}

}  // namespace kestrel::platform
