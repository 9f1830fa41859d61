#include <cmath>
#include <string>

#include "kestrel/kestrel.h"
#include "core/state.h"
#include "terminal/terminal_state.h"

namespace kestrel {

void RIGHTTRUN(std::string& text) {
    auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
}

void LEFTTRUN(std::string& text) {
    auto start = text.find_first_not_of(' ');
    text.erase(0, start == std::string::npos ? text.size() : start);
}

void TRUN(std::string& text) {
    RIGHTTRUN(text);
    LEFTTRUN(text);
}

void QUPPER(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
}

void QLOWER(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
}

void UCONV(std::string& text) { QUPPER(text); }

void LCONV(std::string& text) { QLOWER(text); }

void CAPS() {
    if (SB.ANSWER.empty()) return;
    LCONV(SB.ANSWER);
    char& first = SB.ANSWER[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first & ~0x20);
}

void CENT(std::string& text) {
    long c = detail::terminal_state.POSCOL;
    long length = static_cast<long>(text.size());
    auto pad = static_cast<long>(std::floor(static_cast<double>(80 - length - c + 1) * 0.5));
    if (pad >= 2 && length + pad <= 79) {
        text.insert(0, static_cast<std::size_t>(pad), ' ');
        SB.TABCOL = 0;
        SB.CENTER = 0;
    }
}

}  // namespace kestrel
