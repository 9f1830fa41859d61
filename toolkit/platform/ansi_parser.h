// The PC console driver's ANSI interpreter: turns bytes into operations on a
// ScreenModel. It resumes at any byte boundary.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen_model.h"

namespace kestrel::platform {

class AnsiParser {
public:
    explicit AnsiParser(ScreenModel& screen) : screen_(screen) {}
    void feed(std::string_view bytes);
    void feed(uint8_t byte);

private:
    struct Commands;  // the handlers of the final-byte table

    void ground(uint8_t byte);
    void csi(uint8_t byte);
    void dispatch(uint8_t final_byte);
    int param(int index, int fallback, int lo, int hi) const;

    // Music is the text of an "ESC [ M" string, skipped up to its closing 14.
    enum class State : uint8_t { Ground, Escape, Csi, Music };
    static constexpr int MaxParams = 16;
    static constexpr int MaxParamValue = 9999;
    static constexpr int MaxMusicLength = 4096;

    ScreenModel& screen_;
    State state_ = State::Ground;
    int params_[MaxParams] = {};
    int param_count_ = 0;
    bool param_started_ = false;
    bool private_marker_ = false;  // also set by intermediate bytes: such sequences are ignored
    int music_length_ = 0;
};

}  // namespace kestrel::platform
