#include "platform/telnet.h"

#include <algorithm>
#include <cstring>

namespace kestrel::platform {

namespace {

using State = TelnetCodec::State;

// What a byte is to the decoder. Ends are the bytes that follow a CR and go
// with it (NUL, and LF when the CR is a key).
enum class Class : uint8_t { Plain, Cr, Ends, Iac, Sb, Se, Verb, Command, Count };

enum class Act : uint8_t {
    Emit,       // the byte is the caller's data
    Drop,       // part of a command, or a CR's follower
    Verb,       // the verb of a negotiation; the option comes next
    Negotiate,  // the option of a negotiation
    SubStart,   // IAC SB
    Collect,    // a byte of a subnegotiation
    SubEnd,     // IAC SE: the subnegotiation is complete
};

struct Step {
    State next;
    Act act;
};

constexpr std::size_t StateCount = 6;
constexpr std::size_t ClassCount = static_cast<std::size_t>(Class::Count);

// Rows: the decoder's states; columns: the byte's class, in Class order
// (Plain, Cr, Ends, Iac, Sb, Se, Verb, Command).
// clang-format off
constexpr Step table[StateCount][ClassCount] = {
    // Data: ordinary bytes.
    {{State::Data, Act::Emit}, {State::Cr, Act::Emit}, {State::Data, Act::Emit}, {State::Iac, Act::Drop},
     {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}},
    // Cr: a CR went out; a NUL or LF after it belongs to it.
    {{State::Data, Act::Emit}, {State::Cr, Act::Emit}, {State::Data, Act::Drop}, {State::Iac, Act::Drop},
     {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}},
    // Iac: IAC IAC is a data byte 255; a byte that is no command is kept.
    {{State::Data, Act::Emit}, {State::Cr, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit},
     {State::Sub, Act::SubStart}, {State::Data, Act::Drop}, {State::Verb, Act::Verb}, {State::Data, Act::Drop}},
    // Verb: any byte is the option.
    {{State::Data, Act::Negotiate}, {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate},
     {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate},
     {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate}},
    // Sub: a subnegotiation runs to IAC SE; it is kept apart from the data.
    {{State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::SubIac, Act::Drop},
     {State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::Sub, Act::Collect}},
    // SubIac: SE ends it, IAC IAC is a byte 255 of it; a negotiation means
    // the peer lost its SE.
    {{State::Sub, Act::Drop}, {State::Sub, Act::Drop}, {State::Sub, Act::Drop}, {State::Sub, Act::Collect},
     {State::Sub, Act::Drop}, {State::Data, Act::SubEnd}, {State::Verb, Act::Verb}, {State::Sub, Act::Drop}},
};
// clang-format on

constexpr Class command_class(uint8_t b) {
    switch (b) {
    case telnet::IAC: return Class::Iac;
    case telnet::SB: return Class::Sb;
    case telnet::SE: return Class::Se;
    case telnet::WILL:
    case telnet::WONT:
    case telnet::DO:
    case telnet::DONT: return Class::Verb;
    default: return b > telnet::SE ? Class::Command : Class::Plain;
    }
}

// Options the door does itself, and options it lets the caller do.
constexpr bool own_supported(uint8_t option) {
    return option == telnet::Binary || option == telnet::Echo || option == telnet::SuppressGoAhead;
}
constexpr bool peer_supported(uint8_t option) {
    return option == telnet::Binary || option == telnet::SuppressGoAhead || option == telnet::WindowSize;
}

void put_command(std::string& out, uint8_t verb, uint8_t option) {
    out += static_cast<char>(telnet::IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::start() {
    std::string out;
    for (uint8_t option : {telnet::Echo, telnet::SuppressGoAhead}) {
        if (own_[option] != Q::No) continue;
        own_[option] = Q::WantYes;
        put_command(out, telnet::WILL, option);
    }
    if (peer_[telnet::WindowSize] == Q::No) {
        peer_[telnet::WindowSize] = Q::WantYes;
        put_command(out, telnet::DO, telnet::WindowSize);
    }
    return out;
}

// A window-size report: the option, then width and height as 16-bit numbers,
// high byte first.
void TelnetCodec::end_sub() {
    const std::size_t length = sub_length_;
    sub_length_ = 0;
    if (length != 5 || sub_[0] != telnet::WindowSize) return;
    window_.columns = static_cast<uint16_t>(sub_[1] << 8 | sub_[2]);
    window_.rows = static_cast<uint16_t>(sub_[3] << 8 | sub_[4]);
    ++size_reports_;
}

void TelnetCodec::request_binary(std::string& out) {
    if (own_[telnet::Binary] == Q::No) {
        own_[telnet::Binary] = Q::WantYes;
        put_command(out, telnet::WILL, telnet::Binary);
    }
    if (peer_[telnet::Binary] == Q::No) {
        peer_[telnet::Binary] = Q::WantYes;
        put_command(out, telnet::DO, telnet::Binary);
    }
}

// Each side of an option is answered only when the request changes it, and
// an answer to our own request is never answered: no negotiation loops.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option, std::string& reply) {
    const bool about_us = verb == telnet::DO || verb == telnet::DONT;
    const bool wants_on = verb == telnet::DO || verb == telnet::WILL;
    Q& q = about_us ? own_[option] : peer_[option];
    const uint8_t yes = about_us ? telnet::WILL : telnet::DO;
    const uint8_t no = about_us ? telnet::WONT : telnet::DONT;
    if (wants_on) {
        if (q == Q::WantYes) {
            q = Q::Yes;
        } else if (q == Q::No) {
            if (about_us ? own_supported(option) : peer_supported(option)) {
                q = Q::Yes;
                put_command(reply, yes, option);
            } else {
                put_command(reply, no, option);
            }
        }
    } else if (q == Q::Yes) {
        q = Q::No;
        put_command(reply, no, option);
    } else {
        q = Q::No;
    }
}

void TelnetCodec::decode(std::string_view in, std::string& data, std::string& reply) {
    const bool cr_is_key = cr_mode_ == CrMode::Keys;
    // A negotiation can turn binary on or off from the next byte on.
    bool cr_special = cr_is_key || !receives_binary();
    auto classify = [&](uint8_t b) {
        if (b == '\r') return cr_special ? Class::Cr : Class::Plain;
        if (b == '\0') return cr_special ? Class::Ends : Class::Plain;
        if (b == '\n') return cr_is_key ? Class::Ends : Class::Plain;
        return command_class(b);
    };
    auto special = [&](char c) { return static_cast<uint8_t>(c) == telnet::IAC || (c == '\r' && cr_special); };

    std::size_t i = 0;
    while (i < in.size()) {
        if (state_ == State::Data) {
            // Runs of ordinary bytes go over in one piece.
            auto end = std::find_if(in.begin() + static_cast<std::ptrdiff_t>(i), in.end(), special);
            auto stop = static_cast<std::size_t>(end - in.begin());
            data.append(in.substr(i, stop - i));
            i = stop;
            if (i == in.size()) break;
        }
        const auto b = static_cast<uint8_t>(in[i++]);
        const Step step = table[static_cast<std::size_t>(state_)][static_cast<std::size_t>(classify(b))];
        switch (step.act) {
        case Act::Emit: data += static_cast<char>(b); break;
        case Act::Drop: break;
        case Act::SubStart: sub_length_ = 0; break;
        case Act::Collect:
            if (sub_length_ < SubMax) sub_[sub_length_++] = b;
            break;
        case Act::SubEnd: end_sub(); break;
        case Act::Verb: verb_ = b; break;
        case Act::Negotiate:
            negotiate(verb_, b, reply);
            cr_special = cr_is_key || !receives_binary();
            break;
        }
        state_ = step.next;
    }
}

void TelnetCodec::encode(std::string_view in, std::string& out) {
    if (in.empty()) return;
    // Without binary, a CR that is not part of CR LF goes out as CR NUL.
    const bool cr_special = !sends_binary();
    // The next IAC and the next CR at or after a place, each found once.
    auto next = [&](char c, std::size_t from) {
        const void* at = std::memchr(in.data() + from, c, in.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - in.data()) : in.size();
    };
    std::size_t iac = next(static_cast<char>(telnet::IAC), 0);
    std::size_t cr = cr_special ? next('\r', 0) : in.size();
    std::size_t i = 0;
    while (i < in.size()) {
        if (cr_held_) {
            cr_held_ = false;
            if (in[i] != '\n') out += '\0';
        }
        if (iac < i) iac = next(static_cast<char>(telnet::IAC), i);
        if (cr < i) cr = next('\r', i);
        const std::size_t stop = std::min(iac, cr);
        out.append(in.substr(i, stop - i));
        i = stop;
        if (i == in.size()) break;
        const char c = in[i++];
        out += c;
        if (c == '\r') {
            cr_held_ = true;
        } else {
            out += c;  // IAC IAC
        }
    }
}

void TelnetCodec::end_output(std::string& out) {
    if (!cr_held_) return;
    cr_held_ = false;
    out += '\0';
}

}  // namespace kestrel::platform
