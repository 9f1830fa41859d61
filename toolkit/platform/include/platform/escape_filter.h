// Takes the escape sequences out of what a caller types: the door has no use
// for the arrow, function and Alt keys a terminal sends as ESC "[" ... final
// byte, ESC "O" x or ESC x, and their printable tail must not become keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::platform {

class EscapeFilter {
public:
    // A byte belongs to the sequence before it when it was waiting already as
    // that one was read, or came within this many seconds; a lone Esc pressed
    // by hand is followed by an ordinary key.
    static constexpr double Window = 0.25;
    // Past this many parameter bytes a sequence is noise, and what follows is
    // read as keys again.
    static constexpr std::size_t MaxLength = 32;

    // True when byte is a key; false when it is part of an escape sequence.
    // The ESC itself counts as a key (an ignored one). more_waiting: another
    // byte was waiting when this one was read.
    bool is_key(uint8_t byte, double now, bool more_waiting);
    // The same, asking more_waiting() only inside a sequence, where the
    // answer matters: a plain key needs no look for what follows it.
    template <class MoreWaiting>
    bool is_key_asking(uint8_t byte, double now, MoreWaiting&& more_waiting) {
        const bool key = step(byte, now);
        followed_ = state_ != State::None && more_waiting();
        return key;
    }

private:
    bool step(uint8_t byte, double now);  // all of is_key() but followed_

    enum class State : uint8_t { None, Esc, Csi, Ss3 };

    State state_ = State::None;
    double last_ = 0;
    bool followed_ = false;
    std::size_t length_ = 0;
};

}  // namespace kestrel::platform
