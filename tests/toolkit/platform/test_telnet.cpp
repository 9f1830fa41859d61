#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace kestrel::platform {
namespace {

using namespace std::string_literals;
using Mode = TelnetCodec::CrMode;

// The command strings below already contain this 255, while the option names are bare bytes. WILL
// + ECHO is therefore the complete negotiation ff fb 01.
const std::string IAC = "\xff";
const std::string WILL = IAC + "\xfb";
const std::string WONT = IAC + "\xfc";
const std::string DO = IAC + "\xfd";
const std::string DONT = IAC + "\xfe";
const std::string SB = IAC + "\xfa";
const std::string SE = IAC + "\xf0";
// The s suffix keeps the NUL. Built from a plain literal the string would end at it and be empty.
const std::string BINARY = "\x00"s;
const std::string ECHO = "\x01";
const std::string SGA = "\x03";
const std::string TTYPE = "\x18";
const std::string NAWS = "\x1f";
const std::string LINEMODE = "\x22";

// The codec appends to both strings: data is for the program, reply has to go back to the other
// end.
struct Decoded {
    std::string data;
    std::string reply;
};

// Feeds the bytes in pieces cut at the given offsets.
Decoded decode(TelnetCodec& codec, const std::string& bytes, const std::vector<std::size_t>& cuts = {}) {
    Decoded d;
    std::size_t from = 0;
    // Offsets count from the start of bytes and must rise and stay within its size. Two equal
    // offsets are fine and give an empty piece.
    for (std::size_t cut : cuts) {
        codec.decode(std::string_view(bytes).substr(from, cut - from), d.data, d.reply);
        from = cut;
    }
    codec.decode(std::string_view(bytes).substr(from), d.data, d.reply);
    return d;
}

// The reply leaves out the opening offers, because the test drops what start() returns.
struct DecodeCase {
    const char* name;
    std::string in;
    std::string data;
    std::string reply;
};

// What a caller sends after the door's opening offers (WILL ECHO, WILL SGA).
// clang-format off
const std::vector<DecodeCase> decode_cases = {
    {"plain text", "Hello", "Hello", ""},
    {"doubled 255 is one data byte", "A" + IAC + IAC + "B", "A\xff" "B", ""},
    {"window-size report dropped whole", "1" + SB + NAWS + "\x00\x50\x00\x18"s + SE + "2", "12", ""},
    {"255 doubled inside a subnegotiation", SB + NAWS + "\x00\xff\xff\x00\x18"s + SE + "x", "x", ""},
    {"terminal type report dropped", SB + TTYPE + "\x00" "ANSI"s + SE + "Y", "Y", ""},
    {"commands without options dropped", IAC + "\xf1" + IAC + "\xf6" + IAC + "\xf9" + "k", "k", ""},
    {"byte after IAC that is no command is kept", IAC + "A", "A", ""},
    {"CR NUL is the Enter key", "y\r\0n"s, "y\rn", ""},
    {"CR LF is the Enter key", "y\r\nn", "y\rn", ""},
    {"CR CR LF is two keys", "\r\r\n", "\r\r", ""},
    {"LF alone is kept", "a\nb", "a\nb", ""},
    {"answers to our offers are not answered", DO + ECHO + DO + SGA, "", ""},
    {"refusals of our offers are not answered", DONT + ECHO + DONT + SGA, "", ""},
    {"go-aheads and binary accepted from the caller", WILL + SGA + WILL + BINARY, "", DO + SGA + DO + BINARY},
    {"binary offered to the caller", DO + BINARY, "", WILL + BINARY},
    {"options the door does not use refused", WILL + TTYPE + WILL + LINEMODE + DO + "\x06" + DO + NAWS, "",
     DONT + TTYPE + DONT + LINEMODE + WONT + "\x06" + WONT + NAWS},
    {"window size asked for, so its offer is the answer", WILL + NAWS, "", ""},
    {"the caller's echo refused", WILL + ECHO, "", DONT + ECHO},
    {"a repeated request changes nothing", WILL + SGA + WILL + SGA + DO + ECHO + DO + ECHO, "", DO + SGA},
    {"turning off what was on is confirmed once", WILL + SGA + WONT + SGA + WONT + SGA, "", DO + SGA + DONT + SGA},
    {"a lost SE ends at the next negotiation", SB + NAWS + "\x00\x50"s + WILL + SGA + "z", "z", DO + SGA},
};
// clang-format on

class TelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

// Tries each pair a <= b, so a command may be broken at one or two places. Four bytes such as A,
// 255, 255, B give 15 pairs, among them the uncut input and empty pieces.
TEST_P(TelnetDecode, WholeAndInEverySplit) {
    const auto& c = GetParam();
    for (std::size_t a = 0; a <= c.in.size(); ++a) {
        for (std::size_t b = a; b <= c.in.size(); ++b) {
            TelnetCodec codec;
            // Without the offers on record, DO ECHO and DO SGA would be fresh requests and not
            // answers to be passed over in silence.
            codec.start();
            Decoded d = decode(codec, c.in, {a, b});
            ASSERT_EQ(d.data, c.data) << "cut at " << a << ", " << b;
            ASSERT_EQ(d.reply, c.reply) << "cut at " << a << ", " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TelnetDecode, ::testing::ValuesIn(decode_cases), testsupport::case_name<DecodeCase>);

// Every report counts, a later one replacing the size; 255 comes doubled.
TEST(Telnet, WindowSizeReportsInEverySplit) {
    const std::string reports = WILL + NAWS + SB + NAWS + "\x00\x50\x00\x32"s + SE + "a" + SB + NAWS +
                                "\x00\xff\xff\x00\x19"s + SE + SB + NAWS + "\x00\x50\x00\x18\x00"s + SE + "b";
    for (std::size_t a = 0; a <= reports.size(); ++a) {
        TelnetCodec codec;
        codec.start();
        EXPECT_FALSE(codec.size_settled());
        Decoded d = decode(codec, reports, {a});
        ASSERT_EQ(d.data, "ab") << a;
        ASSERT_EQ(d.reply, "") << a;
        EXPECT_EQ(codec.size_reports(), 2u) << "a report of the wrong length is no report";
        EXPECT_EQ(codec.window_size().columns, 255) << a;
        EXPECT_EQ(codec.window_size().rows, 25) << a;
        EXPECT_TRUE(codec.size_settled());
    }
    TelnetCodec first;
    first.start();
    decode(first, SB + NAWS + "\x00\x50\x00\x32"s + SE);
    EXPECT_EQ(first.window_size().columns, 80);
    EXPECT_EQ(first.window_size().rows, 50);
}

TEST(Telnet, WindowSizeOfferedUnaskedIsTakenAndARefusalSettlesIt) {
    TelnetCodec unasked;
    EXPECT_EQ(decode(unasked, WILL + NAWS).reply, DO + NAWS);
    TelnetCodec refusing;
    refusing.start();
    EXPECT_EQ(decode(refusing, WONT + NAWS).reply, "");
    EXPECT_TRUE(refusing.size_settled());
    EXPECT_EQ(refusing.size_reports(), 0u);
}

TEST(Telnet, OpeningOffersEchoAndGoAheadsOnce) {
    TelnetCodec codec;
    EXPECT_EQ(codec.start(), WILL + ECHO + WILL + SGA + DO + NAWS);
    EXPECT_EQ(codec.start(), "");
    EXPECT_TRUE(codec.echoes());
}

TEST(Telnet, EncodingDoublesByte255) {
    TelnetCodec codec;
    std::string out;
    codec.request_binary(out);  // both ways binary: no CR rule
    out.clear();
    codec.encode(
        "\xff\xff"
        "a\xff",
        out);
    codec.encode("\r\n\r\x00"s, out);
    EXPECT_EQ(out,
              "\xff\xff\xff\xff"
              "a\xff\xff"
              "\r\n\r\x00"s);
}

// Without binary a CR not followed by LF gets a NUL. In CR CR LF the first CR is bare and the
// second belongs to the LF, which gives CR NUL CR LF.
TEST(Telnet, EncodingWithoutBinarySendsABareCrAsCrNul) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string out;
    };
    // clang-format off
    const Case cases[] = {
        {"CR LF unchanged", {"a\r\nb"}, "a\r\nb"},
        {"bare CR", {"a\rb"}, "a\r\0b"s},
        {"CR LF across two writes", {"a\r", "\nb"}, "a\r\nb"},
        {"bare CR across two writes", {"a\r", "b"}, "a\r\0b"s},
        {"CR at the end settled by the flush", {"a\r"}, "a\r\0"s},
        {"CR CR LF", {"\r\r\n"}, "\r\0\r\n"s},
        {"byte 255 and CRs in one piece", {"\xff\r\xff" "a\r\n\xff"}, "\xff\xff\r\0\xff\xff" "a\r\n\xff\xff"s},
    };
    // clang-format on
    for (const auto& c : cases) {
        TelnetCodec codec;
        std::string out;
        for (const auto& p : c.pieces) codec.encode(p, out);
        // A CR at the end of the last piece has no next byte to settle it, so its NUL is due only
        // here.
        codec.end_output(out);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

// The rule byte by byte, for texts long enough to be looked at in blocks:
// 255 doubled, and without binary a CR that no LF follows sent as CR NUL.
std::string encoded_by_rule(const std::string& in, bool binary) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        if (in[i] == '\xff') out += '\xff';
        if (!binary && in[i] == '\r' && (i + 1 == in.size() || in[i + 1] != '\n')) out += '\0';
    }
    return out;
}

TEST(Telnet, LongTextsAreEncodedByTheRuleWhereverTheBytesFall) {
    std::string lines;
    for (int len = 0; lines.size() < 300; ++len) lines += std::string(static_cast<std::size_t>(len % 70), 'x') + "\r\n";
    for (const std::string& special : {"\xff"s, "\r"s, "\r\r"s, "\xff\r"s}) {
        for (bool binary : {false, true}) {
            for (std::size_t at = 0; at + special.size() <= lines.size(); ++at) {
                std::string text = lines;
                text.replace(at, special.size(), special);
                TelnetCodec codec;
                std::string out;
                if (binary) {
                    codec.request_binary(out);
                    out.clear();
                }
                // In one piece, and cut at the special bytes.
                for (std::size_t cut : {text.size(), at, at + 1}) {
                    out.clear();
                    codec.encode(text.substr(0, cut), out);
                    codec.encode(text.substr(cut), out);
                    codec.end_output(out);
                    ASSERT_EQ(out, encoded_by_rule(text, binary)) << testing::PrintToString(special) << " at " << at
                                                                  << ", cut at " << cut << (binary ? ", binary" : "");
                }
            }
        }
    }
}

TEST(Telnet, TransferAsksForBinaryAndReadsDataUnchanged) {
    TelnetCodec codec;
    codec.start();
    codec.set_cr_mode(Mode::Data);
    // Before binary: CR NUL is the caller's CR, CR LF stays.
    Decoded before = decode(codec, "\r\0\r\n"s);
    EXPECT_EQ(before.data, "\r\r\n");

    std::string asked;
    codec.request_binary(asked);
    EXPECT_EQ(asked, WILL + BINARY + DO + BINARY);
    std::string again;
    codec.request_binary(again);
    EXPECT_EQ(again, "") << "asked once";
    // DO answers our WILL and WILL answers our DO, so binary is now agreed both ways.
    Decoded answers = decode(codec, DO + BINARY + WILL + BINARY);
    EXPECT_EQ(answers.reply, "") << "answers to our request are not answered";
    // The NUL after CR is now data and stays, but a doubled 255 is still one byte: six bytes in,
    // five out.
    Decoded data = decode(codec, "\r\0\r\n\xff\xff"s);
    EXPECT_EQ(data.data, "\r\0\r\n\xff"s);

    codec.set_cr_mode(Mode::Keys);
    // Binary is still agreed here. Keys mode folds CR NUL and CR LF into one CR each all the same.
    EXPECT_EQ(decode(codec, "\r\0\r\n"s).data, "\r\r") << "keys again after the transfer";
}

// The first CR NUL becomes CR, the second keeps its NUL. The switch must take effect in the middle
// of a call, or the result would depend on where the seven bytes were cut.
TEST(Telnet, BinaryOfferedInsideAPieceCountsFromTheNextByte) {
    const std::string in = "\r\0"s + WILL + BINARY + "\r\0"s;
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        TelnetCodec codec;
        codec.set_cr_mode(Mode::Data);
        Decoded d = decode(codec, in, {cut});
        EXPECT_EQ(d.data, "\r\r\0"s) << "cut at " << cut;
        EXPECT_EQ(d.reply, DO + BINARY);
    }
}

TEST(Telnet, RefusedBinaryKeepsTheCrRules) {
    TelnetCodec codec;
    codec.set_cr_mode(Mode::Data);
    std::string asked;
    codec.request_binary(asked);
    // WONT turns down our DO and DONT our WILL. Both directions fall back, so decoding drops the
    // NUL after CR and encoding adds it.
    Decoded refused = decode(codec, WONT + BINARY + DONT + BINARY);
    EXPECT_EQ(refused.reply, "");
    EXPECT_FALSE(codec.sends_binary());
    EXPECT_FALSE(codec.receives_binary());
    EXPECT_EQ(decode(codec, "\r\0"s).data, "\r");
    std::string out;
    codec.encode("\r", out);
    codec.end_output(out);
    EXPECT_EQ(out, "\r\0"s);
}

// Two ends answering each other until they fall silent: whatever both
// start with, the talk ends and both agree on every option.
TEST(Telnet, TwoEndsNeverNegotiateInALoop) {
    TelnetCodec door;
    TelnetCodec other;
    std::string to_other = door.start();
    door.request_binary(to_other);
    // Holds a contradiction on purpose: DO ECHO, then DONT ECHO. These bytes take the place of
    // what other.start() returns.
    std::string to_door = WILL + SGA + WILL + NAWS + DO + ECHO + DO + BINARY + DONT + ECHO + WILL + ECHO;
    other.start();  // the other end offers the same, as a second door would
    int rounds = 0;
    // The limit turns an endless exchange into a failed check instead of a test that hangs.
    while ((!to_other.empty() || !to_door.empty()) && rounds < 10) {
        std::string data;
        std::string next_to_door;
        other.decode(to_other, data, next_to_door);
        std::string next_to_other;
        door.decode(to_door, data, next_to_other);
        // Both strings were decoded in full this round, so the new replies replace them.
        to_other = next_to_other;
        to_door = next_to_door;
        ++rounds;
    }
    EXPECT_LT(rounds, 10) << "the two ends kept answering each other";
    // Each end's sending must match the other's receiving, or one would add NULs after CR that the
    // other keeps as data.
    EXPECT_EQ(door.sends_binary(), other.receives_binary());
    EXPECT_EQ(door.receives_binary(), other.sends_binary());
}

}  // namespace
}  // namespace kestrel::platform
