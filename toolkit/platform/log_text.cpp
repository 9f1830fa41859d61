#include "platform/log_text.h"

#include "platform/cp437.h"

namespace kestrel::platform {

namespace {

constexpr unsigned char Esc = 0x1b;
constexpr unsigned char ShiftOut = 14;

}  // namespace

std::string LogText::feed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        switch (state_) {
        case State::Ground:
            if (c == Esc) {
                state_ = State::Escape;
            } else if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
                out += static_cast<char>(c);
            } else if (c >= 0x80) {
                out += cp437_to_utf8(c);
            }
            break;
        case State::Escape: state_ = c == '[' ? State::Csi : c == Esc ? State::Escape : State::Ground; break;
        case State::Csi:
            if (c == 'M') {
                state_ = State::Music;
                music_length_ = 0;
            } else if (c >= 0x40 && c <= 0x7e) {
                state_ = State::Ground;
            } else if (c == Esc) {
                state_ = State::Escape;
            } else if (c < 0x20) {
                state_ = State::Ground;  // a broken sequence ends at a control byte
            }
            break;
        case State::Music:
            if (c == ShiftOut || ++music_length_ >= MaxMusicLength)
                state_ = State::Ground;
            else if (c == Esc)
                state_ = State::Escape;
            break;
        }
    }
    return out;
}

}  // namespace kestrel::platform
