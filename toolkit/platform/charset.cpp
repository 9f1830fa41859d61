/*
 * Converts between the CP437 bytes a door works in and the UTF-8 of a modern terminal, and reads
 * and names the two charsets. Encoding looks each byte up in a table built once, while a small
 * state machine follows escape sequences and music strings so that their bytes are not turned into
 * pictures. Decoding gathers a code point from its lead and continuation bytes and searches a
 * sorted table for the CP437 byte. Both directions keep their progress in the object, so a
 * sequence or character may be split between calls, and each stream needs its own object.
 */
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/cp437.h"

namespace kestrel::platform {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t SO = 0x0E;  // ends an ANSI music string

// Bytes a terminal acts on as control codes; they are sent as they are.
constexpr bool kept_control(uint8_t b) {
    return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == ESC;
}

// Three bytes are enough: every CP437 character has a code point below 0x10000.
struct Utf8Form {
    uint8_t length;
    char bytes[3];
};

struct EncodeTable {
    std::array<Utf8Form, 256> form{};
    // Bytes that go out as they are and change no state: printable ASCII and
    // the kept controls but ESC.
    std::array<bool, 256> plain{};
};

EncodeTable make_encode_table() {
    EncodeTable t;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        Utf8Form& f = t.form[byte];
        // 0x7F falls outside this range and so takes its translated form, like the control bytes
        // that are not kept.
        if (kept_control(byte) || (byte >= 0x20 && byte < 0x7F)) {
            f = {1, {static_cast<char>(byte), 0, 0}};
            t.plain[byte] = byte != ESC;
            continue;
        }
        const std::string utf8 = cp437_to_utf8(byte);
        f.length = static_cast<uint8_t>(utf8.size());
        std::copy(utf8.begin(), utf8.end(), f.bytes);
    }
    return t;
}

const EncodeTable& encode_table() {
    static const EncodeTable table = make_encode_table();
    return table;
}

struct DecodeRow {
    char32_t unicode;
    uint8_t byte;
};

// The upper half of the page by code point, for a binary search.
std::array<DecodeRow, 128> make_decode_table() {
    std::array<DecodeRow, 128> rows{};
    for (int b = 0x80; b < 0x100; ++b)
        rows[static_cast<std::size_t>(b - 0x80)] = {cp437_to_unicode(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)};
    // The binary search in unicode_to_cp437 relies on this order.
    std::sort(rows.begin(), rows.end(), [](const DecodeRow& a, const DecodeRow& b) { return a.unicode < b.unicode; });
    return rows;
}

struct NameRow {
    const char* name;
    Charset charset;
};

constexpr NameRow charset_names[] = {
    {"cp437", Charset::Cp437}, {"cp-437", Charset::Cp437}, {"ibm437", Charset::Cp437},
    {"utf8", Charset::Utf8},   {"utf-8", Charset::Utf8},
};

}  // namespace

std::optional<Charset> read_charset(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const NameRow& row : charset_names)
        if (lower == row.name) return row.charset;
    return std::nullopt;
}

const char* charset_name(Charset charset) { return charset == Charset::Utf8 ? "UTF-8" : "CP437"; }

// Gives -1 for ASCII too, as only bytes from 0x80 up are in the table; the decoder copies ASCII
// before it gets here.
int unicode_to_cp437(char32_t ch) {
    static const std::array<DecodeRow, 128> rows = make_decode_table();
    auto at = std::lower_bound(rows.begin(), rows.end(), ch,
                               [](const DecodeRow& row, char32_t c) { return row.unicode < c; });
    return at != rows.end() && at->unicode == ch ? at->byte : -1;
}

void Utf8Encoder::encode(std::string_view in, std::string& out) {
    const EncodeTable& t = encode_table();
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        if (state_ == State::Text) {
            std::size_t j = i;
            while (j < n && t.plain[static_cast<uint8_t>(in[j])]) ++j;
            out.append(in.data() + i, j - i);
            i = j;
            if (i == n) break;
            const auto b = static_cast<uint8_t>(in[i++]);
            if (b == ESC) state_ = State::Esc;
            const Utf8Form& f = t.form[b];
            out.append(f.bytes, f.length);
            continue;
        }
        // Inside an escape sequence or a music string: ASCII goes as it is;
        // anything else ends it and is text again.
        const auto b = static_cast<uint8_t>(in[i]);
        // The byte is not consumed: the next pass handles it as text, so an ESC here opens a new
        // sequence. SO is let through only in music; in text it is translated.
        if (b >= 0x80 || (b < 0x20 && !(state_ == State::Music && b == SO))) {
            state_ = State::Text;
            continue;
        }
        ++i;
        out += static_cast<char>(b);
        switch (state_) {
        case State::Esc: state_ = b == '[' ? State::CsiFirst : State::Text; break;
        // Only an M directly after the bracket opens music. In "ESC [ 5 M" the 5 has already moved
        // the state to Csi, so the M just ends the sequence.
        case State::CsiFirst:
            if (b == 'M') {
                state_ = State::Music;
                break;
            }
            [[fallthrough]];
        case State::Csi: state_ = b >= 0x40 ? State::Text : State::Csi; break;
        case State::Music:
            if (b == SO) state_ = State::Text;
            break;
        case State::Text: break;
        }
    }
}

void Utf8Decoder::decode(std::string_view in, std::string& out) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        if (need_ == 0) {
            std::size_t j = i;
            while (j < n && static_cast<uint8_t>(in[j]) < 0x80) ++j;
            out.append(in.data() + i, j - i);
            i = j;
            if (i == n) break;
            const auto b = static_cast<uint8_t>(in[i++]);
            // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are not accepted as
            // lead bytes.
            if (b >= 0xC2 && b <= 0xDF) {
                code_ = b & 0x1F;
                need_ = 1;
                least_ = 0x80;
            } else if (b >= 0xE0 && b <= 0xEF) {
                code_ = b & 0x0F;
                need_ = 2;
                least_ = 0x800;
            } else if (b >= 0xF0 && b <= 0xF4) {
                code_ = b & 0x07;
                need_ = 3;
                least_ = 0x10000;
            }
            // Anything else cannot start a character and is dropped.
            continue;
        }
        const auto b = static_cast<uint8_t>(in[i]);
        if ((b & 0xC0) != 0x80) {
            need_ = 0;  // a form cut short; the byte starts afresh
            continue;
        }
        ++i;
        // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 * 64 + 0x29 = 0xE9,
        // which is found as byte 0x82.
        code_ = (code_ << 6) | (b & 0x3F);
        if (--need_ > 0) continue;
        // Drops overlong forms, such as E0 80 80, whose value 0 is below 0x800, and values past
        // the end of Unicode.
        if (code_ < least_ || code_ > 0x10FFFF) continue;
        const int byte = unicode_to_cp437(code_);
        // A character without a byte in the table leaves nothing in the output, not even a
        // substitute.
        if (byte >= 0) out += static_cast<char>(byte);
    }
}

}  // namespace kestrel::platform
