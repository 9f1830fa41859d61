// Console output made fit for a BBS's log: escape sequences and control bytes
// removed, code page 437 turned into UTF-8. Resumes at any byte boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::platform {

class LogText {
public:
    // The plain text of bytes; a sequence cut off at the end is finished by
    // the next call.
    std::string feed(std::string_view bytes);

private:
    // As the console reads them: ESC [ ... M starts music, which runs to a
    // shift-out, an ESC or MaxMusicLength bytes.
    enum class State : uint8_t { Ground, Escape, Csi, Music };
    static constexpr int MaxMusicLength = 4096;
    State state_ = State::Ground;
    int music_length_ = 0;
};

}  // namespace kestrel::platform
