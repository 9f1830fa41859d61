// What changed between two console frames, as runs of cells: the renderer
// draws them and the monitor server sends them.
#pragma once

#include <array>
#include <cstring>

#include "screen_model.h"

namespace kestrel::platform {

using Frame = std::array<Cell, ScreenModel::Rows * ScreenModel::Cols>;

// Cells count columns from col on one row; row and col are 1-based.
struct CellRun {
    int row = 1;
    int col = 1;
    int count = 0;
    bool operator==(const CellRun&) const = default;
};

// Brings shown up to now. Each longest run of differing cells within a row is
// copied into shown and then passed to on_run, top to bottom, left to right.
template <class OnRun>
void update_frame(Frame& shown, const Frame& now, OnRun&& on_run) {
    static_assert(sizeof(Cell) == 2, "rows are compared as bytes");
    constexpr int cols = ScreenModel::Cols;
    for (int row = 0; row < ScreenModel::Rows; ++row) {
        Cell* old = shown.data() + row * cols;
        const Cell* cur = now.data() + row * cols;
        if (std::memcmp(old, cur, sizeof(Cell) * cols) == 0) continue;
        int col = 0;
        while (col < cols) {
            if (old[col] == cur[col]) {
                ++col;
                continue;
            }
            const int start = col;
            do {
                old[col] = cur[col];
                ++col;
            } while (col < cols && !(old[col] == cur[col]));
            on_run(CellRun{row + 1, start + 1, col - start});
        }
    }
}

}  // namespace kestrel::platform
