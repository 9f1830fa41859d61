/*
 * Checks both directions between code page 437 bytes and a UTF-8 terminal: Utf8Encoder for what is
 * sent, Utf8Decoder for what is typed. Both append to the caller's string and keep state between
 * calls, since an escape sequence or a multi-byte character may be cut by the end of a feed. Going
 * out, control codes and escape sequences pass unchanged and other bytes become glyphs. Coming in,
 * whatever has no byte in the page is dropped.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace kestrel::platform {
namespace {

// A new encoder for each call, so an unfinished sequence in one case can't affect the next.
std::string encode(std::string_view in) {
    Utf8Encoder e;
    std::string out;
    e.encode(in, out);
    return out;
}

std::string decode(std::string_view in) {
    Utf8Decoder d;
    std::string out;
    d.decode(in, out);
    return out;
}

// The control codes that go out unchanged; the others below 32 are sent as glyphs, so 11 becomes
// ♂.
bool kept_control(int b) { return b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27; }

// Every byte of the page goes out as its glyph (or stays a control) and a
// UTF-8 caller's glyph of the upper half comes back as the same byte.
TEST(Charset, WholeTableRoundTrip) {
    // The counter is an int because a byte-sized one would never reach 256.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string sent = encode(byte);
        if (kept_control(b)) {
            EXPECT_EQ(sent, byte) << b;
            continue;
        }
        EXPECT_EQ(sent, cp437_to_utf8(static_cast<uint8_t>(b))) << b;
        // 0x7F is left out of this range because it is sent as the glyph ⌂, which decodes to
        // nothing, and so it belongs to the last branch.
        if (b >= 0x20 && b < 0x7F) {
            EXPECT_EQ(sent, byte) << b;
            EXPECT_EQ(decode(sent), byte) << b;
        } else if (b >= 0x80) {
            EXPECT_EQ(decode(sent), byte) << b;
        } else {
            // A glyph of the control range is never typed as a control code.
            EXPECT_EQ(decode(sent), "") << b;
        }
    }
    // The bytes a terminal acts on come back as they were sent.
    for (int b = 0; b < 0x80; ++b) EXPECT_EQ(decode(std::string(1, static_cast<char>(b))), std::string(1, char(b)));
}

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

// The music case shows the state kept: after ESC [ M the first 0x0E passes unchanged and ends the
// music, so the second becomes ♫. In ESC [2M the digit makes it an ordinary sequence, and the 0x0E
// after it is a glyph at once.
TEST(Charset, EncodesText) {
    const std::vector<Case> cases = {
        {"box", "\xC9\xCD\xBB", "╔═╗"},
        {"line end and bell", "ab\r\n\x07", "ab\r\n\x07"},
        {"colour sequence", "\x1b[0;1;33m\xDB", "\x1b[0;1;33m█"},
        {"cursor position then glyph", "\x1b[12;40H\x03", "\x1b[12;40H♥"},
        {"erase", "\x08 \x08", "\x08 \x08"},
        {"music keeps its SO", "\x1b[MBT120CDE\x0e\x0e", "\x1b[MBT120CDE\x0e♫"},
        {"delete lines is no music", "\x1b[2M\x0e", "\x1b[2M♫"},
        {"escape then a high byte", "\x1b\xB0", "\x1b░"},
        {"csi cut by a control", "\x1b[1\x0e", "\x1b[1♫"},
        {"form feed, tab, nul", std::string("\x0c\t\x00", 3), std::string("\x0c\t\x00", 3)},
        {"low glyphs", "\x01\x0b\x1f\x7f", "☺♂▼⌂"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.name;
}

// A broken or unknown character costs only itself: \xC3 followed by a gives a. Those literals are
// written in two pieces because a hex escape would otherwise take the letter a as another digit.
TEST(Charset, DecodesKeys) {
    // clang-format off
    const std::vector<Case> cases = {
        {"ascii", "yes\r", "yes\r"},
        {"accented", "é", "\x82"},
        {"no form in the page", "€x", "x"},
        {"four-byte character", "😀a", "a"},
        {"lone continuation", "\x80" "a", "a"},
        {"cut short", "\xC3" "a", "a"},
        {"overlong slash", "\xC0\xAF" "b", "b"},
        {"overlong three-byte", "\xE0\x81\x81" "c", "c"},
        {"surrogate", "\xED\xA0\x80" "d", "d"},
        {"arrow key", "\x1b[A", "\x1b[A"},
        {"note glyph is no enter", "♪", ""},
        {"house glyph is no delete", "⌂", ""},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.name;
}

// Fed in every split, both directions give what they give fed whole.
TEST(Charset, SplitFeeding) {
    const std::string text = "\xC9\xCD\x1b[MBCDE\x0e\x0e\x1b[1;31m\x82\xB0z";
    const std::string typed =
        "aé╔😀€\xC3"
        "b─";
    const std::string sent = encode(text);
    const std::string got = decode(typed);
    // Cuts at 0 and at the full size are included, so an empty feed must change nothing.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8Encoder e;
        std::string out;
        e.encode(std::string_view(text).substr(0, cut), out);
        e.encode(std::string_view(text).substr(cut), out);
        EXPECT_EQ(out, sent) << cut;
    }
    for (std::size_t cut = 0; cut <= typed.size(); ++cut) {
        Utf8Decoder d;
        std::string out;
        d.decode(std::string_view(typed).substr(0, cut), out);
        d.decode(std::string_view(typed).substr(cut), out);
        EXPECT_EQ(out, got) << cut;
    }
    // A byte at a time, too.
    Utf8Decoder d;
    std::string out;
    for (char c : typed) d.decode(std::string_view(&c, 1), out);
    EXPECT_EQ(out, got);
}

TEST(Charset, Names) {
    EXPECT_EQ(read_charset("UTF8"), Charset::Utf8);
    EXPECT_EQ(read_charset("utf-8"), Charset::Utf8);
    EXPECT_EQ(read_charset("cp437"), Charset::Cp437);
    EXPECT_EQ(read_charset("IBM437"), Charset::Cp437);
    EXPECT_EQ(read_charset("latin1"), std::nullopt);
    EXPECT_EQ(read_charset(""), std::nullopt);
}

}  // namespace
}  // namespace kestrel::platform
