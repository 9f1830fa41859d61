#include <string>

#include "kestrel/kestrel.h"

namespace kestrel {

void MUSICG() {
    if (SB.LOCAL == 0) {
        UCONV(SB.TUNE);
        SB.TUNE = "\x1b[MB" + SB.TUNE + "\x0e";
        OUT_NCR();
        SB.TUNE = "\x1b[m";
        OUT_NCR();
        return;
    }
    // The console has no speaker: a local tune is not played, and never holds
    // up the door. On a multi-node system the tune stays for the next output.
    if (SB.NETWORK != 1) SB.TUNE.clear();
}

void NAMEG() {
    TRUN(SB.ANSWER);
    UCONV(SB.ANSWER);
    const std::string& name = SB.ANSWER;
    auto blank = name.find(' ');
    std::size_t p = blank == std::string::npos ? 0 : blank + 1;  // 1-based

    std::string last;
    if (p > 0 && p + 2 < name.size()) {
        last = name.substr(p);
        std::string rest = last.substr(1);
        LCONV(rest);
        last = last.substr(0, 1) + rest;
        auto b = last.find(' ');
        if (b != std::string::npos && b + 1 < last.size()) {
            std::string c = last.substr(b + 1, 1);
            UCONV(c);
            last[b + 1] = c[0];
        }
        auto a = last.find('\'');
        if (a != std::string::npos && a + 1 < last.size()) {
            std::string c = last.substr(a + 1, 1);
            UCONV(c);
            last[a + 1] = c[0];
        }
        TRUN(last);
    }

    std::string first = p > 1 ? name.substr(0, p - 1) : name;
    if (first.size() > 1) {
        std::string rest = first.substr(1);
        LCONV(rest);
        first = first.substr(0, 1) + rest;
    }
    TRUN(first);
    SB.ANSWER = last.empty() ? first : first + " " + last;
}

}  // namespace kestrel
