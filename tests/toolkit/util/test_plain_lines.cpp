#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kestrel/channels.h"
#include "util/channel_lines.h"

namespace ch = kestrel::channels;

namespace {

struct Found {
    std::size_t end = 0;
    std::size_t lines = 0;
    bool wide = false;
    bool operator==(const Found&) const = default;
};

// The rule, a line at a time: CR LF at the end, no other byte below 32, at
// most MaxLineLength characters, at most max_lines lines.
Found by_rule(std::string_view text, std::size_t max_lines) {
    Found f;
    while (f.lines < max_lines) {
        const auto lf = text.find('\n', f.end);
        if (lf == std::string_view::npos || lf == f.end || text[lf - 1] != '\r') break;
        const auto line = text.substr(f.end, lf - 1 - f.end);
        bool plain = line.size() <= kestrel::channels::MaxLineLength;
        for (char c : line) plain = plain && static_cast<unsigned char>(c) >= 32;
        if (!plain) break;
        if (line.size() >= 80) f.wide = true;
        f.end = lf + 1;
        ++f.lines;
    }
    return f;
}

std::string name_of(ch::LineScanner s) {
    switch (s) {
    case ch::LineScanner::Avx512: return "avx512";
    case ch::LineScanner::Avx2: return "avx2";
    case ch::LineScanner::Sse2: return "sse2";
    case ch::LineScanner::Bytes: return "bytes";
    }
    return "?";
}

// Every scanner this machine runs finds what the rule finds.
void expect_rule(const std::string& text, std::size_t max_lines, const std::string& what) {
    const Found want = by_rule(text, max_lines);
    for (auto scanner : ch::line_scanners()) {
        Found got;
        got.end = ch::plain_lines_end(scanner, text.data(), text.size(), max_lines, got.lines, got.wide);
        ASSERT_EQ(got, want) << what << " with the " << name_of(scanner) << " scanner: end " << got.end << " for "
                             << want.end << ", " << got.lines << " lines for " << want.lines;
    }
}

// Lines of every length from 0 to 130, so that line ends fall on every
// place in a block and some lines are wide.
std::string lines_of_every_length() {
    std::string text;
    for (int len = 0; len <= 130; ++len)
        text += std::string(static_cast<std::size_t>(len), static_cast<char>('a' + len % 26)) + "\r\n";
    return text;
}

TEST(PlainLines, WholeLinesAndTheirCountUpToTheLimit) {
    const std::string text = lines_of_every_length();
    for (std::size_t max_lines : {1, 2, 3, 17, 64, 80, 81, 130, 131, 132, 1000})
        expect_rule(text, max_lines, "max " + std::to_string(max_lines));
    // Narrow lines only, many to a block.
    std::string narrow;
    for (int i = 0; i < 200; ++i) narrow += "ab\r\n";
    for (std::size_t max_lines : {1, 15, 16, 17, 31, 32, 33, 199, 200, 201})
        expect_rule(narrow, max_lines, "narrow, max " + std::to_string(max_lines));
}

TEST(PlainLines, TheLinesEndBeforeAnyLineThatIsNotPlain) {
    // Each at every place of a text that crosses several blocks.
    const std::string base = lines_of_every_length().substr(0, 700);
    const struct {
        const char* name;
        std::string bytes;
    } faults[] = {
        {"a lone CR", "\r"},
        {"a lone LF", "\n"},
        {"ESC", "\x1b"},
        {"a form feed", "\f"},
        {"a tab", "\t"},
        {"NUL", std::string(1, '\0')},
        {"a CR before a CR LF", "\r\r"},
        {"LF CR", "\n\r"},
    };
    for (const auto& fault : faults) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            std::string text = base;
            text.replace(at, fault.bytes.size(), fault.bytes);
            expect_rule(text, 1000, std::string(fault.name) + " at " + std::to_string(at));
        }
    }
    // Bytes of 128 and up are plain.
    expect_rule(std::string(70, '\xdb') + "\r\n" + std::string(90, '\xff') + "\r\n", 10, "high bytes");
}

TEST(PlainLines, ALineLongerThanTheLimitOrCutByTheEnd) {
    const std::string tooLong = "ab\r\n" + std::string(ch::MaxLineLength + 1, 'x') + "\r\nab\r\n";
    expect_rule(tooLong, 10, "a line past MaxLineLength");
    expect_rule(std::string(ch::MaxLineLength, 'x') + "\r\nab\r\n", 10, "a line of MaxLineLength");
    // The text ends inside a line, between its CR and LF, or right after a CR.
    const std::string text = lines_of_every_length();
    for (std::size_t n = 0; n < 400; ++n) expect_rule(text.substr(0, n), 1000, "cut at " + std::to_string(n));
}

}  // namespace
