/*
 * Edits strings in place: trims blanks and changes the case of ASCII letters, leaving other bytes
 * alone. CAPS works on the shared SB.ANSWER.
 */
#include <cmath>
#include <string>

#include "core/state.h"
#include "kestrel/kestrel.h"

namespace kestrel {

void RIGHTTRUN(std::string& text) {
    auto end = text.find_last_not_of(' ');
    // A text of blanks only has no last character to keep and becomes empty.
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

// Lowers the whole answer first, then raises only its first character: "JOHN SMITH" becomes "John
// smith".
void CAPS() {
    if (SB.ANSWER.empty()) return;
    LCONV(SB.ANSWER);
    char& first = SB.ANSWER[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first & ~0x20);
}

}  // namespace kestrel
