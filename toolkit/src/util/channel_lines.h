// Whole plain lines of an input channel at once, for a display file's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::channels {

// The lines at the channel's position onto the end of text, exactly as the
// file has them, while each ends with CR LF and holds no other byte below
// 32: at most max_lines, none past room more bytes. Returns how many; 0 when
// the next line is not such a line, is longer than room, or at the end.
// wide is set when one of them is 80 characters or more.
std::size_t append_plain_lines(int16_t ch, std::string& text, std::size_t max_lines, std::size_t room, bool& wide);

}  // namespace kestrel::channels
