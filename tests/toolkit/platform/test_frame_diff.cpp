#include "platform/frame_diff.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kestrel::platform {

// For gtest, found by argument-dependent lookup.
void PrintTo(const CellRun& r, std::ostream* os) {
    *os << "{row " << r.row << ", col " << r.col << ", " << r.count << "}";
}

namespace {

// Text written into a frame from row, col on, in attr.
struct Paint {
    int row;
    int col;
    std::string text;
    uint8_t attr = 7;
};

// Attribute 7 matches the default in Paint, so painting a plain space over a blank cell changes
// nothing.
Frame blank_frame() {
    Frame f;
    f.fill(Cell{' ', 7});
    return f;
}

Frame painted(Frame f, const std::vector<Paint>& paints) {
    for (const auto& p : paints)
        for (std::size_t i = 0; i < p.text.size(); ++i)
            f[static_cast<std::size_t>((p.row - 1) * ScreenModel::Cols + p.col - 1) + i] = Cell{
                static_cast<uint8_t>(p.text[i]), p.attr};
    return f;
}

// What a receiver of the runs does: the runs' cells of now put into frame.
Frame applied(Frame frame, const Frame& now, const std::vector<CellRun>& runs) {
    // A run holds only a place and a length, so the cells are fetched from now. A changed cell
    // that no run covers keeps its old content, and the comparison with the new frame then fails.
    for (const auto& r : runs) {
        const auto at = static_cast<std::size_t>((r.row - 1) * ScreenModel::Cols + r.col - 1);
        for (int k = 0; k < r.count; ++k) frame[at + k] = now[at + k];
    }
    return frame;
}

const std::string Full80(80, '#');

struct DiffCase {
    const char* name;
    std::vector<Paint> old_paint;
    std::vector<Paint> change;  // painted over the old frame
    // Expected in the order they are reported: by row, then by column.
    std::vector<CellRun> runs;
};

TEST(FrameDiff, OldFramePlusTheRunsIsTheNewFrame) {
    // clang-format off
    const DiffCase cases[] = {
        {"nothing changed", {{3, 1, "hello"}}, {}, {}},
        {"the same text written again", {{3, 1, "hello"}}, {{3, 1, "hello"}}, {}},
        {"one cell", {}, {{1, 1, "x"}}, {{1, 1, 1}}},
        {"neighbours make one run", {}, {{5, 10, "abc"}}, {{5, 10, 3}}},
        {"an unchanged cell splits a run", {{5, 10, "a-c"}}, {{5, 10, "x-z"}}, {{5, 10, 1}, {5, 12, 1}}},
        {"a colour alone is a change", {{7, 1, "menu"}}, {{7, 2, "en", 0x1E}}, {{7, 2, 2}}},
        {"a run stops at the row's end", {}, {{2, 79, "ab"}, {3, 1, "cd"}}, {{2, 79, 2}, {3, 1, 2}}},
        {"first and last cell", {}, {{1, 1, "<"}, {25, 80, ">"}}, {{1, 1, 1}, {25, 80, 1}}},
        {"the status lines", {{24, 1, "12:00"}}, {{24, 4, "15"}, {25, 1, "F1"}}, {{24, 4, 2}, {25, 1, 2}}},
        {"a whole row", {}, {{12, 1, Full80}}, {{12, 1, 80}}},
        {"rows in order, runs left to right", {}, {{9, 40, "b"}, {9, 2, "a"}, {4, 70, "c"}},
         {{4, 70, 1}, {9, 2, 1}, {9, 40, 1}}},
        {"the old text cleared", {{6, 1, "gone"}}, {{6, 1, "    "}}, {{6, 1, 4}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame old_frame = painted(blank_frame(), c.old_paint);
        const Frame new_frame = painted(old_frame, c.change);
        // update_frame changes shown in place, so old_frame is kept apart for the replay below.
        Frame shown = old_frame;
        std::vector<CellRun> runs;
        update_frame(shown, new_frame, [&](const CellRun& r) { runs.push_back(r); });
        // The exact list matters, because runs that also covered unchanged cells would still pass
        // the two frame comparisons below.
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(applied(old_frame, new_frame, runs), new_frame);
        EXPECT_EQ(shown, new_frame);
    }
}

TEST(FrameDiff, EveryCellChangedIsEveryRowWhole) {
    const Frame old_frame = blank_frame();
    Frame new_frame;
    new_frame.fill(Cell{'x', 0x4F});
    Frame shown = old_frame;
    std::vector<CellRun> runs;
    update_frame(shown, new_frame, [&](const CellRun& r) { runs.push_back(r); });
    // Fatal on a mismatch, since the loop below indexes 25 runs. The changed cells lie side by
    // side through the whole frame, yet a run must still end at column 80.
    ASSERT_EQ(runs.size(), 25u);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(runs[row - 1], (CellRun{row, 1, 80}));
    EXPECT_EQ(applied(old_frame, new_frame, runs), new_frame);

    runs.clear();
    update_frame(shown, new_frame, [&](const CellRun& r) { runs.push_back(r); });
    EXPECT_TRUE(runs.empty()) << "a frame brought up to date has nothing more to send";
}

// The console model's own frame through the diff: what the renderer and the
// monitor server see.
TEST(FrameDiff, ScreenModelWritesAndScrollsArriveAsRuns) {
    ScreenModel screen;
    Frame shown = screen.cells();
    auto write = [&](const std::string& text) {
        screen.put_run(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    write("line one");
    screen.carriage_return();
    screen.line_feed();
    write("line two");
    std::vector<CellRun> runs;
    update_frame(shown, screen.cells(), [&](const CellRun& r) { runs.push_back(r); });
    EXPECT_EQ(runs, (std::vector<CellRun>{{1, 1, 4}, {1, 6, 3}, {2, 1, 4}, {2, 6, 3}})) << "the blank between stays";

    screen.scroll_window(1, 1, 25, 80, 7, 1);
    runs.clear();
    update_frame(shown, screen.cells(), [&](const CellRun& r) { runs.push_back(r); });
    EXPECT_EQ(runs, (std::vector<CellRun>{{1, 6, 3}, {2, 1, 4}, {2, 6, 3}}))
        << "\"line one\" became \"line two\", row 2 blank";
    EXPECT_EQ(shown, screen.cells());
}

}  // namespace
}  // namespace kestrel::platform
