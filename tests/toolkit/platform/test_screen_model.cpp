/*
 * Checks the screen model, a grid of 25 rows by 80 columns with a cursor, a current attribute and
 * a scroll window. Most tests are tables: they start from a known screen, run one operation and
 * compare a few telling cells. In the lettered screen a cell's letter tells which row it came
 * from, so a wrong scroll shows at once. The last part plays one script on two models, one taking
 * whole lines through put_lines() and the other drawing them piece by piece, and expects no
 * difference.
 */
#include "platform/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace kestrel::platform {
namespace {

// Each row filled with its own letter, row 1 'A', in attribute 0x1E.
class LetteredScreen : public testing::Test {
protected:
    // Refills the cells only: cursor, attribute and scroll bottom stay as they are. Tests that
    // call it again for each case must set those they depend on.
    void SetUp() override {
        for (int row = 1; row <= ScreenModel::Rows; ++row) {
            for (int col = 1; col <= ScreenModel::Cols; ++col) screen.cell_at(row, col) = Cell{letter(row), 0x1E};
        }
    }
    // Row 25 gives 'A' + 24, which is 'Y'.
    static uint8_t letter(int row) { return static_cast<uint8_t>('A' + row - 1); }

    ScreenModel screen;
};

// A position, counted from 1, and the cell that must be there afterwards.
struct Expect {
    int row;
    int col;
    Cell cell;
};

// The window's edges are inclusive. A lines value of 0, or one above the window's height, blanks
// the whole window.
struct WindowCase {
    const char* name;
    int top, left, bottom, right, lines;
    int cursor_row, cursor_col;
    std::vector<Expect> cells;
};

// Differs from the 0x1E of the lettered rows, so a blanked cell cannot pass for one that was kept.
constexpr uint8_t Fill = 0x4F;
constexpr Cell blank{' ', Fill};
constexpr Cell kept(char ch) { return Cell{static_cast<uint8_t>(ch), 0x1E}; }

// clang-format off
const std::vector<WindowCase> window_cases = {
    {"rows 1 to 23 up one keep rows 24 and 25", 1, 1, 23, 80, 1, 1, 1,
     {{1, 1, kept('B')}, {22, 80, kept('W')}, {23, 1, blank}, {23, 80, blank}, {24, 1, kept('X')}, {25, 80, kept('Y')}}},
    {"up three", 2, 1, 10, 80, 3, 2, 1,
     {{1, 1, kept('A')}, {2, 1, kept('E')}, {7, 40, kept('J')}, {8, 1, blank}, {10, 80, blank}, {11, 1, kept('K')}}},
    {"zero lines clears", 5, 1, 6, 80, 0, 5, 1, {{4, 1, kept('D')}, {5, 1, blank}, {6, 80, blank}, {7, 1, kept('G')}}},
    {"lines past the height clear", 5, 1, 6, 80, 9, 5, 1, {{5, 1, blank}, {6, 80, blank}, {7, 1, kept('G')}}},
    {"columns outside the window stay", 1, 10, 3, 20, 1, 1, 10,
     {{1, 9, kept('A')}, {1, 10, kept('B')}, {1, 20, kept('B')}, {1, 21, kept('A')}, {3, 10, blank}, {3, 21, kept('C')}}},
    {"bounds are clamped", -5, -5, 99, 200, 1, 1, 1, {{1, 1, kept('B')}, {24, 80, kept('Y')}, {25, 1, blank}}},
    {"inverted window only moves the cursor", 10, 10, 5, 5, 0, 10, 10, {{10, 10, kept('J')}, {5, 5, kept('E')}}},
};
// clang-format on

class ScrollWindow : public LetteredScreen, public testing::WithParamInterface<WindowCase> {};

TEST_P(ScrollWindow, MovesCursorAndScrollsOnlyTheWindow) {
    const WindowCase& c = GetParam();
    // In "up three" the window is rows 2 to 10: row 2 receives the E of row 5, row 7 the J of row
    // 10, and rows 8 to 10 turn blank. The cursor goes to the window's top left corner after
    // clamping, so -5 becomes 1. An inverted window moves the cursor and touches no cell.
    screen.scroll_window(c.top, c.left, c.bottom, c.right, Fill, c.lines);
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.cursor_col(), c.cursor_col);
    for (const Expect& e : c.cells) {
        EXPECT_EQ(screen.cell(e.row, e.col).ch, e.cell.ch) << e.row << "," << e.col;
        EXPECT_EQ(screen.cell(e.row, e.col).attr, e.cell.attr) << e.row << "," << e.col;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScrollWindow, testing::ValuesIn(window_cases), testsupport::case_name<WindowCase>);

TEST_F(LetteredScreen, LineFeedOnLastRowScrollsInWhiteOnBlack) {
    // Neither this attribute nor the 0x1E of the old rows may colour the row that scrolls in; it
    // must come in attribute 7.
    screen.set_attribute(0x4E);
    screen.set_cursor(25, 30);
    screen.line_feed();
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_col(), 30);
    EXPECT_EQ(screen.cell(1, 1).ch, 'B');
    EXPECT_EQ(screen.cell(24, 80).ch, 'Y');
    EXPECT_EQ(screen.cell(25, 1), (Cell{' ', 7}));
}

// With the status lines kept (window rows 1-23), text running on from row 23
// scrolls rows 1-23 only; rows 24 and 25 never change.
TEST_F(LetteredScreen, TextPastTheWindowScrollsOnlyTheWindow) {
    struct Case {
        const char* name;
        int row, col;
        std::string text;
        int end_row, end_col;
        int scrolled;    // rows the window moved up
        char row22_end;  // row 22, column 80 afterwards
    };
    // In "wrap past column 80" the digits 0 to 5 fill columns 75 to 80. Writing the last of them
    // scrolls the window at once, so '5' ends in row 22, and 6 to 9 take columns 1 to 4 of row 23.
    // The 200 letters fill two rows of 80 and then 40 columns, which makes two scrolls and leaves
    // the cursor in column 41. A line feed on row 25, below the window, moves nothing.
    const Case cases[] = {
        {"line end on row 23", 23, 10, "\n", 23, 10, 1, 'W'},
        {"wrap past column 80", 23, 75, "0123456789", 23, 5, 1, '5'},
        {"a text of three rows", 23, 1, std::string(200, 'x'), 23, 41, 2, 'x'},
        {"a line end inside the window", 5, 1, "\n", 6, 1, 0, 'V'},
        {"a line end on row 25 below the window", 25, 3, "\n", 25, 3, 0, 'V'},
    };
    for (const auto& c : cases) {
        SetUp();
        screen.set_scroll_bottom(23);
        screen.set_cursor(c.row, c.col);
        for (char ch : c.text) {
            if (ch == '\n') {
                // A line feed keeps the column, which is why the first case ends in column 10.
                screen.line_feed();
            } else {
                screen.put(static_cast<uint8_t>(ch));
            }
        }
        EXPECT_EQ(screen.cursor_row(), c.end_row) << c.name;
        EXPECT_EQ(screen.cursor_col(), c.end_col) << c.name;
        // After one scroll row 1 shows the B of row 2; after none it still shows its A.
        EXPECT_EQ(screen.cell(1, 1).ch, letter(1 + c.scrolled)) << c.name;
        EXPECT_EQ(screen.cell(24, 80), (Cell{'X', 0x1E})) << c.name;
        EXPECT_EQ(screen.cell(25, 1), (Cell{'Y', 0x1E})) << c.name;
        EXPECT_EQ(screen.cell(22, 80).ch, c.row22_end) << c.name;
    }
}

// A clear of whole rows, then whatever works on the cells: the rows are blank
// in the clear's attribute under what follows, and the rows outside it kept.
TEST_F(LetteredScreen, ClearedRowsAreBlankToWhateverFollows) {
    struct Case {
        const char* name;
        // Works on the model right after the clear, with the cursor at row 1, column 1 and
        // attribute 7.
        void (*then)(ScreenModel&);
        std::vector<Expect> cells;
    };
    const Case cases[] = {
        {"a look", [](ScreenModel&) {}, {{1, 1, blank}, {23, 80, blank}, {24, 1, kept('X')}, {25, 80, kept('Y')}}},
        {"text on a cleared row",
         [](ScreenModel& s) { s.put_run(reinterpret_cast<const uint8_t*>("ab"), 2); },
         {{1, 1, Cell{'a', 7}}, {1, 2, Cell{'b', 7}}, {1, 3, blank}, {2, 1, blank}}},
        {"a cell written",
         [](ScreenModel& s) {
             // Writes through the reference that cell_at() returns; the neighbours must still read
             // as cleared.
             s.cell_at(3, 3) = Cell{'z', 0x70};
         },
         {{3, 2, blank}, {3, 3, Cell{'z', 0x70}}, {3, 4, blank}, {24, 1, kept('X')}}},
        {"the window scrolled by a line feed",
         [](ScreenModel& s) {
             s.set_scroll_bottom(23);
             s.set_cursor(23, 1);
             // The row that scrolls in has attribute 7, while the cleared rows above it keep the
             // clear's attribute.
             s.line_feed();
         },
         {{1, 1, blank}, {22, 80, blank}, {23, 1, Cell{' ', 7}}, {24, 1, kept('X')}}},
        {"half the columns scrolled",
         [](ScreenModel& s) { s.scroll_window(1, 1, 25, 40, 0x07, 1); },
         {{1, 1, blank},
          {1, 41, blank},
          {23, 40, kept('X')},
          {24, 1, kept('Y')},
          {25, 1, Cell{' ', 7}},
          {25, 41, kept('Y')}}},
        {"the rest of a row erased",
         [](ScreenModel& s) {
             // The erase uses the current attribute, and it starts at the cursor's own column: 39
             // is kept, 40 is blanked.
             s.set_attribute(0x1F);
             s.set_cursor(24, 40);
             s.erase_to_end_of_line();
         },
         {{23, 80, blank}, {24, 39, kept('X')}, {24, 40, Cell{' ', 0x1F}}}},
        {"another clear over part of them",
         [](ScreenModel& s) { s.scroll_window(20, 1, 25, 80, 0x70, 0); },
         {{19, 80, blank}, {20, 1, Cell{' ', 0x70}}, {25, 80, Cell{' ', 0x70}}}},
        {"lines kept over them",
         [](ScreenModel& s) {
             s.set_scroll_bottom(23);
             // Drawing a line does not erase the rest of its row: column 4, right after "one",
             // keeps the clear's attribute.
             s.put_lines("one\r\ntwo\r\n", 2, false);
         },
         {{1, 1, Cell{'o', 7}}, {1, 4, blank}, {2, 3, Cell{'o', 7}}, {3, 1, blank}}},
    };
    for (const auto& c : cases) {
        SetUp();
        // Zero lines clears rows 1 to 23 in full and puts the cursor at row 1, column 1, where the
        // cases that write text without placing the cursor begin.
        screen.scroll_window(1, 1, 23, 80, Fill, 0);
        screen.set_attribute(7);
        c.then(screen);
        for (const Expect& e : c.cells)
            EXPECT_EQ(screen.cell(e.row, e.col), e.cell) << c.name << " at " << e.row << "," << e.col;
        // Looks a second time through the whole array, since single cells and the full grid must
        // agree.
        const auto& all = screen.cells();
        for (const Expect& e : c.cells) {
            // The array runs row by row from 0: row 2, column 3 is at (2 - 1) * 80 + 3 - 1 = 82.
            const Cell& seen = all[static_cast<std::size_t>((e.row - 1) * ScreenModel::Cols + e.col - 1)];
            EXPECT_EQ(seen, e.cell) << c.name << ", every cell, at " << e.row << "," << e.col;
        }
    }
}

TEST(ScreenModel, WritingColumn80MovesToTheNextRowAtOnce) {
    ScreenModel screen;
    screen.set_cursor(3, 80);
    // The cursor does not wait in column 80 for the next character; the wrap comes with this one.
    screen.put('x');
    EXPECT_EQ(screen.cursor_row(), 4);
    EXPECT_EQ(screen.cursor_col(), 1);
    EXPECT_EQ(screen.cell(3, 80).ch, 'x');
    EXPECT_EQ(screen.cell(4, 1).ch, ' ');
}

TEST(ScreenModel, PositionsAreClamped) {
    ScreenModel screen;
    screen.set_cursor(0, -3);
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 1);
    screen.set_cursor(26, 81);
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_col(), 80);
    // A position outside the grid reaches the nearest real cell, here row 25, column 80, for
    // writing as well as for reading.
    screen.cell_at(99, 99).ch = 'z';
    EXPECT_EQ(screen.cell(25, 80).ch, 'z');
    EXPECT_EQ(&screen.cell(0, 0), &screen.cell(1, 1));
}

TEST(ScreenModel, TabStopsEveryEightColumnsAndStopsAt80) {
    ScreenModel screen;
    screen.tab();
    EXPECT_EQ(screen.cursor_col(), 9);
    screen.tab();
    EXPECT_EQ(screen.cursor_col(), 17);
    screen.set_cursor(1, 76);
    // The stops are columns 1, 9, 17 and so on. After 73 the next would be 81, so the cursor halts
    // at 80 and stays on its row.
    screen.tab();
    EXPECT_EQ(screen.cursor_col(), 80);
    EXPECT_EQ(screen.cursor_row(), 1);
}

TEST(ScreenModel, GenerationFollowsVisibleChangesOnly) {
    ScreenModel screen;
    uint64_t seen = screen.generation();
    // Remembers the generation on each call, so every call reports only what happened since the
    // one before.
    auto changed = [&] {
        const bool moved = screen.generation() != seen;
        seen = screen.generation();
        return moved;
    };

    screen.set_cursor(1, 1);
    EXPECT_FALSE(changed()) << "cursor already there";
    screen.set_cursor(2, 2);
    EXPECT_TRUE(changed());
    screen.set_cursor_visible(true);
    EXPECT_FALSE(changed());
    screen.set_cursor_visible(false);
    EXPECT_TRUE(changed());
    // The attribute matters to later writes only; no cell on the screen changes with it.
    screen.set_attribute(0x1F);
    EXPECT_FALSE(changed()) << "nothing shown yet";
    screen.put('a');
    EXPECT_TRUE(changed());
    screen.erase_to_end_of_line();
    EXPECT_TRUE(changed());
    screen.set_cursor(25, 1);
    // The result is dropped on purpose: the call takes in the cursor's move, so the next one
    // reports the line feed alone.
    changed();
    screen.line_feed();
    EXPECT_TRUE(changed()) << "scrolled though the cursor stayed";
}

// put_lines() against the same lines drawn character by character, over a
// script of lines, clears, looks and other writes: whatever it keeps undrawn
// must come out the same to every look.
struct LinesStep {
    enum Kind { Lines, ClearWindow, ClearPart, Text, Look, Bottom, Attribute } kind;
    int a = 0, b = 0;  // Lines: how many and how wide; ClearPart/Look: a row; Bottom: the row; Attribute: it
};

// One script, played from column 1 of start_row.
struct LinesCase {
    const char* name;
    int start_row;
    std::vector<LinesStep> steps;
};

// The serial runs on across batches, so lines wide enough to show their number differ and one in
// the wrong row is noticed.
std::string numbered_lines(int count, int width, int& serial) {
    std::string text;
    for (int i = 0; i < count; ++i, ++serial) {
        std::string line = "line " + std::to_string(serial) + " ";
        while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + (serial + line.size()) % 26);
        // Cuts lines whose beginning is already too long: width 5 leaves "line " and width 0 an
        // empty line.
        text += line.substr(0, static_cast<std::size_t>(width)) + "\r\n";
    }
    return text;
}

// The plain drawing that put_lines() is measured against. Every line must end in "\r\n", as
// numbered_lines() makes it, because the search for '\r' has no answer for a missing one. An empty
// line becomes a run of length 0 and a new line.
void draw_by_hand(ScreenModel& s, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t cr = text.find('\r', at);
        s.put_run(reinterpret_cast<const uint8_t*>(text.data() + at), cr - at);
        s.new_line();
        at = cr + 2;
    }
}

class PutLines : public testing::TestWithParam<LinesCase> {};

TEST_P(PutLines, LooksAsIfDrawnAtOnce) {
    const LinesCase& c = GetParam();
    // Only the Lines step treats the two models differently; every other step does the same to
    // both.
    ScreenModel kept, drawn;
    for (ScreenModel* s : {&kept, &drawn}) {
        s->set_scroll_bottom(23);
        s->set_cursor(c.start_row, 1);
    }
    int serial = 0;
    int step_no = 0;
    for (const LinesStep& step : c.steps) {
        ++step_no;
        switch (step.kind) {
        case LinesStep::Lines: {
            const std::string text = numbered_lines(step.a, step.b, serial);
            // The last argument is true from width 80 on, when a line reaches the last column and
            // wraps.
            kept.put_lines(text, step.a, step.b >= 80);
            // In the case that starts on row 15, five lines bring the cursor to row 20. Of the
            // next twelve, three lead to row 23 and nine scroll the window.
            draw_by_hand(drawn, text);
            break;
        }
        case LinesStep::ClearWindow:
            for (ScreenModel* s : {&kept, &drawn}) s->scroll_window(1, 1, 23, 80, 7, 0);
            break;
        case LinesStep::ClearPart:
            // Three rows, but only half their width: step.a = 4 clears columns 1 to 40 of rows 4
            // to 6, so the right half of the lines there must survive.
            for (ScreenModel* s : {&kept, &drawn}) s->scroll_window(step.a, 1, step.a + 2, 40, 0x1F, 0);
            break;
        case LinesStep::Text:
            for (ScreenModel* s : {&kept, &drawn}) {
                // Column 10 lies inside most of the lines drawn before, so their text must show on
                // both sides of the three letters.
                s->set_cursor(step.a, 10);
                s->put_run(reinterpret_cast<const uint8_t*>("XYZ"), 3);
            }
            break;
        case LinesStep::Look:
            // Looks at one row in the middle of the script, and the steps after it must still come
            // out right.
            EXPECT_EQ(kept.row_text(step.a), drawn.row_text(step.a)) << "row " << step.a << " at step " << step_no;
            EXPECT_EQ(kept.cell(step.a, 1), drawn.cell(step.a, 1)) << "step " << step_no;
            break;
        case LinesStep::Bottom:
            // Moving the bottom from 25 to 23 takes rows 24 and 25 out of the window, so later
            // lines must scroll without them.
            for (ScreenModel* s : {&kept, &drawn}) s->set_scroll_bottom(step.a);
            break;
        case LinesStep::Attribute:
            for (ScreenModel* s : {&kept, &drawn}) s->set_attribute(static_cast<uint8_t>(step.a));
            break;
        }
        // The cursor has to be right after every step, even while lines are kept undrawn. A
        // mismatch ends the test, since the steps after it would differ too.
        ASSERT_EQ(kept.cursor_row(), drawn.cursor_row()) << "step " << step_no;
        ASSERT_EQ(kept.cursor_col(), drawn.cursor_col()) << "step " << step_no;
    }
    // Taken before the whole grid of kept is read, so that lines still undrawn at this point are
    // copied in that state.
    const ScreenModel copy = kept;
    EXPECT_TRUE(kept.cells() == drawn.cells());
    EXPECT_TRUE(copy.cells() == drawn.cells()) << "a copy keeps the lines";
}

using S = LinesStep;
// clang-format off
const LinesCase lines_cases[] = {
    {"kept then looked at", 1, {{S::Lines, 10, 79}, {S::Look, 5}}},
    {"kept then cleared", 1, {{S::Lines, 20, 79}, {S::ClearWindow}, {S::Lines, 3, 40}}},
    {"pages cleared in turn", 1,
     {{S::Lines, 19, 79}, {S::ClearWindow}, {S::Lines, 19, 60}, {S::ClearWindow}, {S::Lines, 5, 10}}},
    {"several batches join", 3, {{S::Lines, 4, 30}, {S::Lines, 6, 79}, {S::Look, 24}, {S::Lines, 2, 5}}},
    {"a look below them draws nothing", 1, {{S::Lines, 5, 50}, {S::Look, 25}, {S::ClearWindow}}},
    {"past the window's bottom scrolls", 15, {{S::Lines, 5, 79}, {S::Lines, 12, 79}}},
    {"wide lines wrap", 1, {{S::Lines, 3, 80}, {S::Lines, 2, 120}, {S::Lines, 2, 20}}},
    {"a partial clear draws them first", 1, {{S::Lines, 10, 79}, {S::ClearPart, 4}, {S::Lines, 2, 20}}},
    {"other text over them", 1, {{S::Lines, 10, 79}, {S::Text, 5}, {S::Lines, 3, 20}}},
    {"a new colour starts a new run", 1, {{S::Lines, 3, 20}, {S::Attribute, 0x1E}, {S::Lines, 3, 20}}},
    {"the status rows stay", 20, {{S::Bottom, 25}, {S::Lines, 3, 20}, {S::Bottom, 23}, {S::Lines, 6, 20}}},
    {"empty lines", 1, {{S::Lines, 8, 0}, {S::Look, 3}}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, PutLines, testing::ValuesIn(lines_cases), testsupport::case_name<LinesCase>);

}  // namespace
}  // namespace kestrel::platform
