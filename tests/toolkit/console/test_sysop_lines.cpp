// Lines for the sysop on standard error keep no control characters of the
// texts they quote, on every line they write.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "io/io.h"
#include "kestrel/kestrel.h"
#include "support/harness.h"

using namespace kestrel;

namespace {

// What fn writes to standard error.
template <class Fn>
std::string stderr_of(Fn fn) {
    char name[] = "/tmp/kestrel-stderr-XXXXXX";
    const int file = mkstemp(name);
    unlink(name);
    const int saved = dup(2);
    dup2(file, 2);
    fn();
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(file);
    return out;
}

// The control characters of text read as UTF-8 (line ends aside): C0, DEL
// and C1, whether encoded or as a raw byte (0x9B alone is the 8-bit CSI).
std::string controls_in(const std::string& text) {
    std::string found;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        unsigned point = length == 1 ? c : c & (0x3Fu >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        if ((point < 32 && point != '\n') || (point >= 0x7F && point <= 0x9F)) found += std::to_string(point) + " ";
        i += length;
    }
    return found;
}

TEST(SysopLines, QuotedControlsNeverReachStandardError) {
    testsupport::Session s(false);
    s.begin_terminal();
    // clang-format off
    const std::string quoted[] = {
        "DOOR32.SYS line 7 reads \"J\x9b" "2JANE\", not understood",
        "the caller \x1b]0;title\x07 named \x9b" "31mRED\x9b" "0m and \x85 more",
        "a second line \x9b" "5m with \x1b[2J and \x90" "DCS\x9c",
    };
    // clang-format on
    const std::string out = stderr_of([&] {
        for (const auto& line : quoted) detail::sysop_line(line);
    });
    EXPECT_EQ(controls_in(out), "") << testing::PrintToString(out);
    EXPECT_NE(out.find("not understood\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a second line"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

}  // namespace
