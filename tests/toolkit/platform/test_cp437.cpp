/*
 * Compares the two lookups from a code page 437 byte, to a code point and to UTF-8, with a table
 * of sample glyphs. A second test then sweeps the 256 byte values through the code point lookup
 * alone, so a bad UTF-8 encoding shows only for bytes in the table.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kestrel::platform {
namespace {

struct Case {
    uint8_t ch;
    char32_t unicode;
    std::string utf8;
};

const std::vector<Case> cases = {
    {0x00, U' ', " "},
    {0x01, U'☺', "\xE2\x98\xBA"},
    {0x0E, U'♫', "\xE2\x99\xAB"},
    {0x1F, U'▼', "\xE2\x96\xBC"},
    {0x41, U'A', "A"},
    {0x7F, U'⌂', "\xE2\x8C\x82"},
    {0x80, U'Ç', "\xC3\x87"},
    {0x9E, U'₧', "\xE2\x82\xA7"},
    {0xB0, U'░', "\xE2\x96\x91"},
    {0xC9, U'╔', "\xE2\x95\x94"},
    {0xCD, U'═', "\xE2\x95\x90"},
    {0xBB, U'╗', "\xE2\x95\x97"},
    {0xDB, U'█', "\xE2\x96\x88"},
    {0xE1, U'ß', "\xC3\x9F"},
    {0xE6, U'µ', "\xC2\xB5"},
    {0xFF, U'\u00A0', "\xC2\xA0"},
};

TEST(Cp437, KnownGlyphs) {
    for (const Case& c : cases) {
        // The cast makes a failure print a number, as a uint8_t would stream as a character.
        EXPECT_EQ(cp437_to_unicode(c.ch), c.unicode) << int(c.ch);
        EXPECT_EQ(cp437_to_utf8(c.ch), c.utf8) << int(c.ch);
    }
}

// A slip in the table most often shows as one glyph used twice or a row shifted.
TEST(Cp437, EveryByteHasItsOwnGlyphButTheTwoBlanks) {
    // Bytes 0x00 and 0x20 both give a space. The loop meets 0x00 first, so the repeat that fails
    // to insert is at 0x20.
    std::set<char32_t> seen;
    for (int ch = 0; ch < 256; ++ch) {
        const char32_t u = cp437_to_unicode(static_cast<uint8_t>(ch));
        EXPECT_TRUE(seen.insert(u).second || ch == 0x20) << ch;
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "control character for " << ch;
        if (ch >= 0x20 && ch < 0x7F) {
            EXPECT_EQ(u, static_cast<char32_t>(ch));
        }
    }
}

}  // namespace
}  // namespace kestrel::platform
