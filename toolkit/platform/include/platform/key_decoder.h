// Decodes the bytes a terminal sends for keys into PC keys: an ordinary key as
// its character, an extended key as NUL followed by the PC scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kestrel::platform {

namespace scan {
inline constexpr uint8_t AltX = 0x2D;
inline constexpr uint8_t AltN = 0x31;
inline constexpr uint8_t F1 = 0x3B;
inline constexpr uint8_t F2 = 0x3C;
inline constexpr uint8_t F3 = 0x3D;
inline constexpr uint8_t F4 = 0x3E;
inline constexpr uint8_t F5 = 0x3F;
inline constexpr uint8_t F6 = 0x40;
inline constexpr uint8_t F7 = 0x41;
inline constexpr uint8_t F8 = 0x42;
inline constexpr uint8_t F9 = 0x43;
inline constexpr uint8_t F10 = 0x44;
inline constexpr uint8_t Home = 0x47;
inline constexpr uint8_t Up = 0x48;
inline constexpr uint8_t PgUp = 0x49;
inline constexpr uint8_t Left = 0x4B;
inline constexpr uint8_t Right = 0x4D;
inline constexpr uint8_t End = 0x4F;
inline constexpr uint8_t Down = 0x50;
inline constexpr uint8_t PgDn = 0x51;
inline constexpr uint8_t Insert = 0x52;
inline constexpr uint8_t Delete = 0x53;
}  // namespace scan

// An extended key as the toolkit sees it.
inline std::string extended_key(uint8_t scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

class KeyDecoder {
public:
    // How long a lone Esc waits for the rest of a sequence.
    static constexpr double EscapeDelay = 0.04;

    // Feeds bytes read from the terminal at time now (seconds).
    void feed(uint8_t byte, double now);
    // The next decoded key, if any.
    std::optional<std::string> next_key();
    // When a pending Esc must be decided (no more bytes came), or a huge value.
    double deadline() const;
    // Called at or after deadline(): a pending lone Esc becomes the Esc key.
    void expire(double now);

private:
    void decode();

    std::string pending_;
    double pending_since_ = 0;
    std::deque<std::string> keys_;
};

}  // namespace kestrel::platform
