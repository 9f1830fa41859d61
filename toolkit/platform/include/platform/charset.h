// The caller's character set: the door's text is code page 437; a caller on a
// UTF-8 terminal gets it as UTF-8 and types UTF-8. Both directions are table
// lookups that resume at any byte boundary and allocate nothing per byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::platform {

enum class Charset : uint8_t { Cp437, Utf8 };

// "cp437" or "utf8" (any case; "utf-8", "ibm437" and "cp-437" too); nothing
// for any other text.
std::optional<Charset> read_charset(std::string_view text);
const char* charset_name(Charset charset);

// Code page 437 to UTF-8. The control codes a terminal acts on (NUL, BEL, BS,
// TAB, LF, FF, CR, ESC) stay as they are, and so does the SO that ends an
// ANSI music string (ESC [ M ... SO); every other byte becomes its glyph.
class Utf8Encoder {
public:
    void encode(std::string_view in, std::string& out);
    void reset() { state_ = State::Text; }

    enum class State : uint8_t { Text, Esc, CsiFirst, Csi, Music };

private:
    State state_ = State::Text;
};

// UTF-8 to code page 437. ASCII passes as it is; a character with no form in
// the page above 127 is dropped, and so are the glyphs of the page's control
// range (the caller's ♪ must not be an Enter key), malformed bytes and
// overlong forms. A character split across calls is put together.
class Utf8Decoder {
public:
    void decode(std::string_view in, std::string& out);
    void reset() { need_ = 0; }
    bool in_character() const { return need_ > 0; }

private:
    char32_t code_ = 0;
    char32_t least_ = 0;  // the smallest code point the started form may give
    uint8_t need_ = 0;    // continuation bytes still to come
};

// The page's byte for a Unicode character above 127, or -1.
int unicode_to_cp437(char32_t ch);

}  // namespace kestrel::platform
