// The monitor's side of the door's console stream (console/monitor_server.h):
// messages from the door applied to a local ScreenModel, and keys put in the
// form the door reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/monitor_server.h"
#include "platform/screen_model.h"

namespace kestrel::monitor {

namespace mp = detail::monitor_protocol;

struct DoorHello {
    bool seen = false;
    int node = 0;
    std::string name;
};

// The caller's terminal as the door last told it.
struct CallerTerminal {
    bool seen = false;
    int columns = 0;  // 0: unknown
    int rows = 0;
    std::string charset;
};

class ScreenStream {
public:
    explicit ScreenStream(platform::ScreenModel& model) : model_(model) {}

    // Feeds bytes from the door. False when the stream is malformed; error()
    // then says how, and the stream takes nothing more.
    bool feed(std::string_view bytes) {
        if (!error_.empty()) return false;
        pending_.append(bytes);
        std::size_t at = 0;
        while (pending_.size() - at >= mp::HeaderBytes) {
            const auto type = static_cast<uint8_t>(pending_[at]);
            const std::size_t length = static_cast<uint8_t>(pending_[at + 1]) |
                                       (static_cast<std::size_t>(static_cast<uint8_t>(pending_[at + 2])) << 8);
            if (pending_.size() - at - mp::HeaderBytes < length) break;
            if (!apply(type, std::string_view(pending_).substr(at + mp::HeaderBytes, length))) {
                pending_.clear();
                return false;
            }
            at += mp::HeaderBytes + length;
        }
        pending_.erase(0, at);
        return true;
    }

    const DoorHello& hello() const { return hello_; }
    const CallerTerminal& terminal() const { return terminal_; }
    // Counts terminal messages, so that a change is seen.
    uint64_t terminal_generation() const { return terminal_generation_; }
    bool has_screen() const { return has_screen_; }
    const std::string& error() const { return error_; }

private:
    static uint8_t byte(std::string_view p, std::size_t i) { return static_cast<uint8_t>(p[i]); }

    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    void apply_cursor(std::string_view p) {
        model_.set_cursor(byte(p, 0), byte(p, 1));
        model_.set_cursor_visible(byte(p, 2) != 0);
        model_.set_cursor_shape(byte(p, 3), byte(p, 4));
    }

    void set_cell(int row, int col, std::string_view p, std::size_t i) {
        model_.cell_at(row, col) = platform::Cell{byte(p, i), byte(p, i + 1)};
    }

    bool apply(uint8_t type, std::string_view p) {
        switch (type) {
        case mp::Hello:
            if (p.size() < 3) return fail("short hello");
            if (byte(p, 0) != mp::Version)
                return fail("the door speaks protocol version " + std::to_string(byte(p, 0)));
            hello_ = {true, byte(p, 1) | (byte(p, 2) << 8), std::string(p.substr(3, mp::MaxNameBytes))};
            return true;
        case mp::Screen:
            if (p.size() != mp::ScreenPayload) return fail("screen of the wrong size");
            apply_cursor(p);
            for (std::size_t n = 0; n < mp::ScreenCells; ++n) {
                set_cell(static_cast<int>(n / 80) + 1, static_cast<int>(n % 80) + 1, p, mp::CursorBytes + 2 * n);
            }
            has_screen_ = true;
            return true;
        case mp::Changes: return apply_changes(p);
        case mp::Terminal:
            if (p.size() < 4 || p.size() > 4 + mp::MaxCharsetBytes) return fail("terminal message of the wrong size");
            terminal_ = {true, byte(p, 0) | (byte(p, 1) << 8), byte(p, 2) | (byte(p, 3) << 8),
                         std::string(p.substr(4))};
            ++terminal_generation_;
            return true;
        default: return true;  // a later kind of message
        }
    }

    // Every run is checked before a cell of the message is applied.
    bool apply_changes(std::string_view p) {
        if (!has_screen_) return fail("changes before a screen");
        if (p.size() < mp::CursorBytes) return fail("short changes");
        for (int pass = 0; pass < 2; ++pass) {
            std::size_t i = mp::CursorBytes;
            while (i < p.size()) {
                if (p.size() - i < mp::RunHeaderBytes) return fail("cut run");
                const int row = byte(p, i), col = byte(p, i + 1), count = byte(p, i + 2);
                i += mp::RunHeaderBytes;
                if (row < 1 || row > 25 || col < 1 || count < 1 || col + count - 1 > 80)
                    return fail("run off the screen");
                if (p.size() - i < static_cast<std::size_t>(count) * mp::CellBytes) return fail("cut run");
                if (pass == 1) {
                    for (int k = 0; k < count; ++k)
                        set_cell(row, col + k, p, i + mp::CellBytes * static_cast<std::size_t>(k));
                }
                i += static_cast<std::size_t>(count) * mp::CellBytes;
            }
        }
        apply_cursor(p);
        return true;
    }

    platform::ScreenModel& model_;
    std::string pending_;
    std::string error_;
    DoorHello hello_;
    CallerTerminal terminal_;
    uint64_t terminal_generation_ = 0;
    bool has_screen_ = false;
};

// A decoded PC key as the door reads it from the socket: an ordinary key is
// its one character, an extended key NUL and the scan code; nothing else.
inline std::string key_bytes(const std::string& key) {
    if (key.size() == 1 && key[0] != '\0') return key;
    if (key.size() == 2 && key[0] == '\0' && key[1] != '\0') return key;
    return {};
}

}  // namespace kestrel::monitor
