#include <gtest/gtest.h>

#include <string>

#include "platform/log_text.h"

using kestrel::platform::LogText;

namespace {

struct Case {
    const char* name;
    std::string console;  // what the toolkit writes to the local screen
    std::string log;      // what a BBS's log gets of it
};

// clang-format off
const Case cases[] = {
    {"colours and a line end", "\x1b[0;1;33mDP02: File not found\x1b[0m\r\n", "DP02: File not found\n"},
    {"cursor moves, clears and private modes", "\x1b[2J\x1b[1;1H\x1b[?25lStart\x1b[24;1H\x1b[K", "Start"},
    {"code page 437", "\xc4\xc4 caf\x82 \xdb", "\u2500\u2500 caf\u00e9 \u2588"},
    {"bell, backspace, form feed and DEL dropped; tab kept", "a\x07\x08\x0c\x7f\tb\n", "a\tb\n"},
    {"music runs to its shift-out", "\x1b[MBT120 L8 CDE\x0e" "after", "after"},
    {"a lone escape and a two-byte sequence", "x\x1b" "7y\x1b" "8z", "xyz"},
    {"a broken sequence ends at a control byte", "\x1b[12\nnext", "next"},
};
// clang-format on

TEST(LogText, EscapeSequencesAndControlsLeaveOnlyText) {
    for (const auto& k : cases) {
        LogText whole;
        EXPECT_EQ(whole.feed(k.console), k.log) << k.name;
        // Fed in two pieces at every split, the result is the same.
        for (std::size_t cut = 0; cut <= k.console.size(); ++cut) {
            LogText split;
            std::string got = split.feed(k.console.substr(0, cut));
            got += split.feed(k.console.substr(cut));
            EXPECT_EQ(got, k.log) << k.name << " cut at " << cut;
        }
    }
}

}  // namespace
