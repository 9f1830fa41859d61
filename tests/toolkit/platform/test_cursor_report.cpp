/*
 * Feeds a caller's bytes to CursorReports and checks that cursor position reports, ESC [ row ;
 * column R, are taken out while the other bytes pass on in order. A report may arrive in pieces,
 * so the scanner holds back a beginning that could still become one; feed appends to rest and to
 * the list, and pending shows what is held.
 */
#include "platform/cursor_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::platform {
namespace {

struct Case {
    const char* name;
    std::string in;
    std::string rest;
    std::vector<std::pair<int, int>> reports;
};

// Whole and in every split of two cuts, the same reports and the same rest.
TEST(CursorReports, TakenOutOfTheCallersBytes) {
    const std::vector<Case> cases = {
        {"one report", "\x1b[12;40R", "", {{12, 40}}},
        {"keys around reports", "a\x1b[1;1Rb\x1b[1;2R\x1b[50;132Rc", "abc", {{1, 1}, {1, 2}, {50, 132}}},
        {"an arrow key stays", "\x1b[A\x1b[3;4R", "\x1b[A", {{3, 4}}},
        {"a function key with numbers stays", "\x1b[1;5D", "\x1b[1;5D", {}},
        {"too many digits is no report", "\x1b[123456;1R", "\x1b[123456;1R", {}},
        {"lone escape", "x\x1b", "x\x1b", {}},
    };
    for (const Case& c : cases) {
        for (std::size_t a = 0; a <= c.in.size(); ++a) {
            // The second cut starts at the first, so pieces may be empty; the 8 bytes of the first
            // case are tried in 45 ways.
            for (std::size_t b = a; b <= c.in.size(); ++b) {
                CursorReports scanner;
                std::string rest;
                std::vector<CursorPosition> got;
                scanner.feed(std::string_view(c.in).substr(0, a), rest, got);
                scanner.feed(std::string_view(c.in).substr(a, b - a), rest, got);
                scanner.feed(std::string_view(c.in).substr(b), rest, got);
                // Bytes still held at the end belong to the rest: for x and a lone escape, feed
                // passes x and the escape is pending.
                rest += scanner.pending();
                ASSERT_EQ(rest, c.rest) << c.name << " cut at " << a << ", " << b;
                // This must stop the test on a mismatch, since the loop below indexes both lists
                // by the same count.
                ASSERT_EQ(got.size(), c.reports.size()) << c.name << " cut at " << a << ", " << b;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].row, c.reports[i].first) << c.name;
                    EXPECT_EQ(got[i].column, c.reports[i].second) << c.name;
                }
            }
        }
    }
}

TEST(CursorReports, AReportCutOffWaits) {
    CursorReports scanner;
    std::string rest;
    std::vector<CursorPosition> got;
    scanner.feed("k\x1b[24;8", rest, got);
    EXPECT_EQ(rest, "k");
    EXPECT_EQ(scanner.pending(), "\x1b[24;8");
    // The column's digits join across the feeds, 8 and then 0, to give 80.
    scanner.feed("0R", rest, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].column, 80);
    EXPECT_EQ(scanner.pending(), "");
}

}  // namespace
}  // namespace kestrel::platform
