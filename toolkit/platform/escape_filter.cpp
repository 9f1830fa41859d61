/*
 * Tells keys from pieces of escape sequences with a state kept between bytes. step() judges a byte
 * by that state and the time since the last one. Only afterwards is followed_ updated, because
 * step() needs the previous byte's answer.
 */
#include "platform/escape_filter.h"

namespace kestrel::platform {

namespace {

constexpr uint8_t Esc = 27;

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7e; }
bool csi_parameter(uint8_t b) { return b >= 0x20 && b <= 0x3f; }

}  // namespace

bool EscapeFilter::is_key(uint8_t byte, double now, bool more_waiting) {
    const bool key = step(byte, now);
    followed_ = more_waiting;
    return key;
}

bool EscapeFilter::step(uint8_t byte, double now) {
    const bool in_time = followed_ || now - last_ <= Window;
    last_ = now;
    if (byte == Esc) {
        state_ = State::Esc;
        length_ = 0;
        return true;
    }
    // Esc at 10.0 and "[" at 10.5, not already waiting, makes "[" a key.
    const State state = in_time ? state_ : State::None;
    state_ = State::None;
    switch (state) {
    case State::None: return true;
    case State::Esc:
        if (byte == '[') {
            state_ = State::Csi;
        } else if (byte == 'O') {
            state_ = State::Ss3;
        }
        return !printable(byte);
    case State::Csi:
        // The linux console's ESC "[[" x.
        if (byte == '[' && length_ == 0) {
            state_ = State::Ss3;
            return false;
        }
        if (csi_parameter(byte) && ++length_ <= MaxLength) {
            state_ = State::Csi;
            return false;
        }
        // A final byte is swallowed; a control byte, or the 33rd parameter byte, ends the sequence
        // and counts as a key.
        return !(byte >= 0x40 && byte <= 0x7e) || length_ > MaxLength;
    case State::Ss3: return !printable(byte);
    }
    return true;
}

}  // namespace kestrel::platform
