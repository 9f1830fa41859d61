#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace kestrel::platform {
namespace {

using namespace std::string_literals;
using Keys = std::vector<std::string>;

const std::string Esc = "\x1b";

struct Case {
    const char* name;
    std::string bytes;
    Keys keys;
};

// A list holding the one extended key, as most rows expect.
Keys ext(uint8_t code) { return {extended_key(code)}; }

// clang-format off
const std::vector<Case> cases = {
    {"xterm F1", "\x1bOP", ext(scan::F1)},
    {"xterm F2", "\x1bOQ", ext(scan::F2)},
    {"xterm F3", "\x1bOR", ext(scan::F3)},
    {"xterm F4", "\x1bOS", ext(scan::F4)},
    {"xterm F5", "\x1b[15~", ext(scan::F5)},
    {"xterm F6", "\x1b[17~", ext(scan::F6)},
    {"xterm F7", "\x1b[18~", ext(scan::F7)},
    {"xterm F8", "\x1b[19~", ext(scan::F8)},
    {"xterm F9", "\x1b[20~", ext(scan::F9)},
    {"xterm F10", "\x1b[21~", ext(scan::F10)},
    {"vt F1", "\x1b[11~", ext(scan::F1)},
    {"vt F2", "\x1b[12~", ext(scan::F2)},
    {"vt F3", "\x1b[13~", ext(scan::F3)},
    {"vt F4", "\x1b[14~", ext(scan::F4)},
    {"linux F1", "\x1b[[A", ext(scan::F1)},
    {"linux F2", "\x1b[[B", ext(scan::F2)},
    {"linux F3", "\x1b[[C", ext(scan::F3)},
    {"linux F4", "\x1b[[D", ext(scan::F4)},
    {"linux F5", "\x1b[[E", ext(scan::F5)},
    {"csi up", "\x1b[A", ext(scan::Up)},
    {"csi down", "\x1b[B", ext(scan::Down)},
    {"csi right", "\x1b[C", ext(scan::Right)},
    {"csi left", "\x1b[D", ext(scan::Left)},
    {"ss3 up", "\x1bOA", ext(scan::Up)},
    {"ss3 down", "\x1bOB", ext(scan::Down)},
    {"ss3 right", "\x1bOC", ext(scan::Right)},
    {"ss3 left", "\x1bOD", ext(scan::Left)},
    {"csi home", "\x1b[H", ext(scan::Home)},
    {"ss3 home", "\x1bOH", ext(scan::Home)},
    {"vt home", "\x1b[1~", ext(scan::Home)},
    {"rxvt home", "\x1b[7~", ext(scan::Home)},
    {"csi end", "\x1b[F", ext(scan::End)},
    {"ss3 end", "\x1bOF", ext(scan::End)},
    {"vt end", "\x1b[4~", ext(scan::End)},
    {"rxvt end", "\x1b[8~", ext(scan::End)},
    {"page up", "\x1b[5~", ext(scan::PgUp)},
    {"page down", "\x1b[6~", ext(scan::PgDn)},
    {"insert", "\x1b[2~", ext(scan::Insert)},
    {"delete", "\x1b[3~", ext(scan::Delete)},
    {"esc n", "\x1bn", ext(scan::AltN)},
    {"esc N", "\x1bN", ext(scan::AltN)},
    {"esc x", "\x1bx", ext(scan::AltX)},
    {"esc X", "\x1bX", ext(scan::AltX)},
    {"meta n", "\xee", ext(scan::AltN)},
    {"meta N", "\xce", ext(scan::AltN)},
    {"meta x", "\xf8", ext(scan::AltX)},
    {"meta X", "\xd8", ext(scan::AltX)},
    {"letters", "aZ9", {"a", "Z", "9"}},
    {"enter", "\r", {"\r"}},
    {"line feed is enter", "\n", {"\r"}},
    {"backspace", "\b", {"\b"}},
    {"delete byte is backspace", "\x7f", {"\b"}},
    {"high byte", "\x82", {"\x82"}},
    {"NUL dropped", "a\0b"s, {"a", "b"}},
    {"control modifier dropped from arrow", "\x1b[1;5A", ext(scan::Up)},
    {"shift modifier dropped from F1", "\x1b[1;2P", ext(scan::F1)},
    {"modifier dropped from tilde key", "\x1b[5;3~", ext(scan::PgUp)},
    {"old ss3 modifier dropped", "\x1bO5P", ext(scan::F1)},
    {"unknown csi dropped whole", "\x1b[99~a", {"a"}},
    {"unknown csi with modifiers dropped whole", "\x1b[42;5;7u", {}},
    {"paste brackets dropped", "\x1b[200~hi\x1b[201~", {"h", "i"}},
    {"unknown ss3 dropped", "\x1bOZq", {"q"}},
    {"unknown linux form dropped", "\x1b[[Zq", {"q"}},
    {"long parameters dropped whole", "\x1b[" + std::string(40, '1') + "~q", {"q"}},
    {"control byte ends a sequence", "\x1b[1\r", {"\r"}},
    {"esc esc sequence", "\x1b\x1b[A", {Esc, extended_key(scan::Up)}},
    {"esc then a letter", "\x1b" "a", {Esc, "a"}},
    {"keys back to back", "\x1bOP\x1b[Aq\x1b[6~", {extended_key(scan::F1), extended_key(scan::Up), "q", extended_key(scan::PgDn)}},
};
// clang-format on

Keys drain(KeyDecoder& decoder) {
    Keys keys;
    while (auto key = decoder.next_key()) keys.push_back(*key);
    return keys;
}

class KeyDecoderCases : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderCases, AllAtOnce) {
    KeyDecoder decoder;
    // The same time for each byte, and no drain until the end, so finished keys have to queue up
    // in order.
    for (char ch : GetParam().bytes) decoder.feed(static_cast<uint8_t>(ch), 100.0);
    EXPECT_EQ(drain(decoder), GetParam().keys);
    // With nothing pending the deadline is a huge value, so a caller can compare it with the clock
    // without a special case.
    EXPECT_GT(decoder.deadline(), 1e100) << "nothing should be left pending";
}

// Bytes trickle in just inside the escape delay, with the timer checked between.
TEST_P(KeyDecoderCases, SlowlyWithinTheDelay) {
    KeyDecoder decoder;
    double now = 100.0;
    Keys keys;
    for (char ch : GetParam().bytes) {
        decoder.feed(static_cast<uint8_t>(ch), now);
        // Each byte has to renew the deadline. The last byte of a five-byte sequence such as the
        // one for F5 comes 4 * 0.9 = 3.6 delays after its Esc; a deadline fixed at the Esc would
        // already have passed after the second byte, at 1.8 delays.
        now += KeyDecoder::EscapeDelay * 0.9;
        if (now >= decoder.deadline()) decoder.expire(now);
        for (const std::string& key : drain(decoder)) keys.push_back(key);
    }
    EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyDecoderCases, testing::ValuesIn(cases), testsupport::case_name<Case>);

TEST(KeyDecoder, LoneEscWaitsForTheDeadline) {
    KeyDecoder decoder;
    decoder.feed(0x1b, 10.0);
    EXPECT_FALSE(decoder.next_key());
    // The deadline counts from the time passed to feed; the decoder is driven by the times it is
    // given.
    EXPECT_DOUBLE_EQ(decoder.deadline(), 10.0 + KeyDecoder::EscapeDelay);

    decoder.expire(10.0 + KeyDecoder::EscapeDelay / 2);
    EXPECT_FALSE(decoder.next_key()) << "too early";

    // Reaching the deadline exactly is enough, so a caller that sleeps until deadline() need not
    // add a margin.
    decoder.expire(decoder.deadline());
    // An empty result is unequal to any string, so this also checks that a key came.
    EXPECT_EQ(decoder.next_key(), Esc);
    EXPECT_GT(decoder.deadline(), 1e100);
}

TEST(KeyDecoder, BytesAfterAnExpiredEscAreOrdinaryKeys) {
    KeyDecoder decoder;
    decoder.feed(0x1b, 10.0);
    // One second later has to be past the deadline, which holds only while EscapeDelay is at most
    // 1.0. Once Esc has been given out as a key, the bracket and the A no longer join it to make
    // an Up key.
    decoder.expire(11.0);
    decoder.feed('[', 11.0);
    decoder.feed('A', 11.0);
    EXPECT_EQ(drain(decoder), (Keys{Esc, "[", "A"}));
}

TEST(KeyDecoder, SequenceCutShortIsDroppedAtTheDeadline) {
    KeyDecoder decoder;
    for (char ch : std::string("\x1b[1")) decoder.feed(static_cast<uint8_t>(ch), 10.0);
    decoder.expire(11.0);
    // Unlike a lone Esc, a sequence that got as far as its bracket yields nothing when it expires,
    // not even the Esc.
    EXPECT_EQ(drain(decoder), Keys{});
    // A plain key afterwards shows that the decoder has left the sequence and does not take q as
    // its next byte.
    decoder.feed('q', 11.0);
    EXPECT_EQ(drain(decoder), Keys{"q"});
}

}  // namespace
}  // namespace kestrel::platform
