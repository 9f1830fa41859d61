// The PC console driver's ANSI interpreter: turns bytes into operations on a
// ScreenModel. It resumes at any byte boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen_model.h"

namespace kestrel::platform {

class AnsiParser {
public:
    explicit AnsiParser(ScreenModel& screen) : screen_(screen) {}
    void feed(std::string_view bytes);
    void feed(uint8_t byte);
    // No sequence begun: plain text goes straight to the screen.
    bool in_ground() const { return state_ == State::Ground; }

private:
    struct Commands;  // the handlers of the final-byte table

    void ground(uint8_t byte);
    void csi(uint8_t byte);
    // A digit or ';' of a sequence's parameters taken; false for any other byte.
    bool parameter(uint8_t byte);
    // At an ESC "[0" in the ground state: the sequence there taken; returns
    // where the parse goes on.
    const uint8_t* reset_colours(const uint8_t* p, const uint8_t* end);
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
    std::string known_colours_;    // the last whole "ESC [ 0 ... m" fed in one piece
    uint8_t known_attribute_ = 7;  // the attribute it set
};

// The other way: a row's text from column 1 up to last_col, each run of cells
// led by its attribute as a sequence the parser reads back to the same cells
// (ESC "[0" [";1"] [";5"] ";3"f ";4"b "m").
std::string row_with_attributes(const ScreenModel& screen, int row, int last_col);

}  // namespace kestrel::platform
