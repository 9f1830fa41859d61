// Whole plain lines of an input channel at once, for a display file's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::channels {

// The lines at the channel's position onto the end of text, exactly as the
// file has them, while each ends with CR LF and holds no other byte below
// 32: at most max_lines, none past room more bytes. Returns how many; 0 when
// the next line is not such a line, is longer than room, or at the end.
// wide is set when one of them is 80 characters or more.
std::size_t append_plain_lines(int16_t ch, std::string& text, std::size_t max_lines, std::size_t room, bool& wide);

// The end of the whole plain lines at the start of p[0, n), at most
// max_lines of them (counted into lines): each ends with CR LF, has no other
// byte below 32 and is no longer than MaxLineLength; wide is set when one
// is 80 characters or more. The best scanner this machine runs is used, or
// the one given; line_scanners() are those it runs, best first.
enum class LineScanner { Avx512, Avx2, Sse2, Bytes };
std::vector<LineScanner> line_scanners();
std::size_t plain_lines_end(const char* p, std::size_t n, std::size_t max_lines, std::size_t& lines, bool& wide);
std::size_t plain_lines_end(LineScanner scanner, const char* p, std::size_t n, std::size_t max_lines,
                            std::size_t& lines, bool& wide);

}  // namespace kestrel::channels
