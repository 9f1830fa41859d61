/*
 * Plays timed bytes into two filters and collects the ones each reports as keys. Both get the same
 * bytes and times but learn in different ways whether more input is waiting, and both must let
 * through the same keys. Each row's outcome turns on the gap between bytes and on what waited
 * behind them.
 */
#include "platform/escape_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace kestrel::platform {
namespace {

// Bytes that arrive together at a time; all but the last have more waiting
// behind them, the last only when waiting_after says so.
struct Feed {
    std::string bytes;
    // Offset from the test's base time of 100, shared by the bytes of one feed.
    double at = 0;
    bool waiting_after = false;
};

struct Case {
    const char* name;
    std::vector<Feed> feeds;
    std::string keys;  // the bytes the filter lets through
};

const std::string Esc = "\x1b";

// Esc itself counts as a key and the rest of its sequence is swallowed: a, Esc, [, A, b leaves a,
// Esc, b. A gap of 0.2 keeps a sequence going, while after 1.0 the bracket is a key. In the
// overlong row the bracket and the first 32 ones are swallowed, and the last 8 ones and the A come
// through.
const std::vector<Case> cases = {
    {"arrow key", {{"a" + Esc + "[Ab"}}, "a" + Esc + "b"},
    {"application arrow", {{Esc + "OD"}}, Esc},
    {"function key with parameters", {{Esc + "[15~" + Esc + "[1;5C"}}, Esc + Esc},
    {"linux console function key", {{Esc + "[[A" + "x"}}, Esc + "x"},
    {"Alt and a letter", {{Esc + "x" + "y"}}, Esc + "y"},
    {"control byte ends a sequence and is a key", {{Esc + "[1;5\r"}}, Esc + "\r"},
    {"Esc then Enter", {{Esc + "\r"}}, Esc + "\r"},
    {"sequence split over two reads", {{Esc, 0, false}, {"[A", 0.01}}, Esc},
    {"slow line", {{Esc, 0}, {"[", 0.2}, {"A", 0.4}}, Esc},
    {"lone Esc pressed by hand, then a bracket", {{Esc, 0}, {"[", 1.0}}, Esc + "["},
    {"lone Esc pressed by hand, then a letter O", {{Esc, 0}, {"O\r", 2.0}}, Esc + "O\r"},
    {"sequence read late while its bytes waited", {{Esc, 0, true}, {"[A", 3.0}}, Esc},
    {"cut off sequence, later keys are keys", {{Esc + "[", 0}, {"1A", 5.0}}, Esc + "1A"},
    {"overlong sequence is noise", {{Esc + "[" + std::string(40, '1') + "A"}}, Esc + std::string(8, '1') + "A"},
};

class EscapeFiltering : public ::testing::TestWithParam<Case> {};

// Both forms: told what waits behind each byte, and asking for it.
TEST_P(EscapeFiltering, KeysLeft) {
    // One filter for each form, kept across the feeds of a row, since a sequence may begin in one
    // feed and end in the next.
    EscapeFilter told, asking;
    std::string keys, asked_keys;
    for (const auto& f : GetParam().feeds) {
        for (std::size_t i = 0; i < f.bytes.size(); ++i) {
            bool more = i + 1 < f.bytes.size() || f.waiting_after;
            auto b = static_cast<uint8_t>(f.bytes[i]);
            if (told.is_key(b, 100 + f.at, more)) keys += static_cast<char>(b);
            if (asking.is_key_asking(b, 100 + f.at, [&] { return more; })) asked_keys += static_cast<char>(b);
        }
    }
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_EQ(asked_keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Table, EscapeFiltering, ::testing::ValuesIn(cases), testsupport::case_name<Case>);

}  // namespace
}  // namespace kestrel::platform
