// The telnet protocol on a caller's line. Commands and subnegotiations are
// taken out of what the caller sends, option requests are answered at once,
// byte 255 is doubled in what goes out. Both directions resume at any byte
// boundary, so bytes may come in pieces of any size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::platform {

namespace telnet {
inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

inline constexpr uint8_t Binary = 0;
inline constexpr uint8_t Echo = 1;
inline constexpr uint8_t SuppressGoAhead = 3;
inline constexpr uint8_t WindowSize = 31;  // NAWS
}  // namespace telnet

class TelnetCodec {
public:
    // How a CR from the caller is read. Keys: CR NUL and CR LF are both one
    // CR (the Enter key). Data (a program's transfer): CR NUL is a CR unless
    // the caller sends binary, and CR LF stays as it is.
    enum class CrMode { Keys, Data };

    // The opening offers: the door echoes and needs no go-aheads; it asks
    // for the caller's window size.
    std::string start();

    // Decodes bytes from the line: the caller's data is appended to data,
    // answers to the caller's option requests to reply (send them as they are).
    void decode(std::string_view in, std::string& data, std::string& reply);

    // Encodes bytes for the line onto out.
    void encode(std::string_view in, std::string& out);
    // Settles a CR held at the end of what was encoded (before a flush or
    // before commands go out between encoded bytes).
    void end_output(std::string& out);

    // Offers and asks for binary both ways, as a transfer wants; appended to
    // out. Nothing when it is on or asked already.
    void request_binary(std::string& out);

    void set_cr_mode(CrMode mode) { cr_mode_ = mode; }

    // An option counts as on from the moment it is asked for: a peer that has
    // it on already does not answer again.
    bool sends_binary() const { return on(own_[telnet::Binary]); }
    bool receives_binary() const { return on(peer_[telnet::Binary]); }
    bool echoes() const { return on(own_[telnet::Echo]); }

    // The caller's window as its last size report gave it (0 for a side the
    // report leaves unknown); reports counts them, changes included.
    struct WindowSize {
        uint16_t columns = 0;
        uint16_t rows = 0;
    };
    WindowSize window_size() const { return window_; }
    unsigned size_reports() const { return size_reports_; }
    // The caller has answered the request for its size: a report, or a refusal.
    bool size_settled() const { return size_reports_ > 0 || peer_[telnet::WindowSize] == Q::No; }

    // The decoder's state names, public for the transition table.
    enum class State : uint8_t { Data, Cr, Iac, Verb, Sub, SubIac };
    // Most bytes of a subnegotiation kept; the rest is dropped.
    static constexpr std::size_t SubMax = 16;

private:
    // One side of an option: off, on, or asked for by us and not answered yet.
    enum class Q : uint8_t { No, Yes, WantYes };
    static bool on(Q q) { return q != Q::No; }

    void negotiate(uint8_t verb, uint8_t option, std::string& reply);
    void end_sub();

    State state_ = State::Data;
    uint8_t verb_ = 0;
    CrMode cr_mode_ = CrMode::Keys;
    bool cr_held_ = false;
    std::array<Q, 256> own_{};   // what we do (WILL)
    std::array<Q, 256> peer_{};  // what the caller does (DO from us)
    std::array<uint8_t, SubMax> sub_{};
    std::size_t sub_length_ = 0;
    WindowSize window_;
    unsigned size_reports_ = 0;
};

}  // namespace kestrel::platform
