// The high-score table apart from the terminal: layout lines, the update
// rules, the bulletin rows and the listing's page breaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/high_score.h"

namespace hs = kestrel::detail::high_score;

namespace {

std::vector<std::string> split(const std::string& joined) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        auto at = joined.find(';', from);
        out.push_back(joined.substr(from, at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

std::string join(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& e : entries) out += (out.empty() ? "" : ";") + e;
    return out;
}

const std::string Ten = "100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy;10,Jo";

// Swaps the default entries for the given ones. The size passed is 10, so entries should hold ten.
hs::Table table_of(const std::string& settings, const std::string& entries) {
    hs::Table t = hs::new_table(10, settings, "", "Guess");
    t.entries = split(entries);
    return t;
}

// Length of the run of c that starts at from; 0 if another character is there or from is past the
// end.
std::size_t run_of(const std::string& s, std::size_t from, char c) {
    std::size_t n = 0;
    while (from + n < s.size() && s[from + n] == c) ++n;
    return n;
}

// The line is a blank, equals signs, "[ ", the name, " High Scores ]" and equals signs again. For
// "Guess" that is 1 + 28 + 2 + 5 + 14 + 28 = 78. A longer name takes from both sides, and an odd
// length takes the extra one from the right.
TEST(HighScoreLayout, TitleLineIs78WithTheRuleOfEquals) {
    struct Case {
        std::string progname;
        std::size_t before;
        std::size_t after;
    };
    const Case cases[] = {
        {"ABCDEFGH", 26, 27},  // 30 - 4, 31 - 4
        {"Guess", 28, 28},     // 30 - 2, 31 - 3
        {"", 30, 31},
    };
    for (const auto& c : cases) {
        std::string t = hs::title_line(c.progname);
        EXPECT_EQ(t.size(), 78u) << c.progname;
        EXPECT_EQ(t[0], ' ');
        EXPECT_EQ(run_of(t, 1, '='), c.before) << c.progname;
        EXPECT_EQ(t.substr(1 + c.before), "[ " + c.progname + " High Scores ]" + std::string(c.after, '='));
    }
    // Blank, brackets and words around 70 letters make 87 columns, so the last 9 are cut off.
    std::string long_name(70, 'X');
    std::string t = hs::title_line(long_name);
    EXPECT_EQ(t, (" [ " + long_name + " High Scores ]").substr(0, 78)) << "no equals left, cut to 78";
}

// Header and underline end in the same column: 18 + 9 + 29 + 6 and 18 + 44 are both 62. A table of
// 12 entries makes 5 + 12 + 1 = 18 file lines.
TEST(HighScoreLayout, FixedLines) {
    EXPECT_EQ(hs::header_line(), std::string(18, ' ') + "No. Names" + std::string(29, ' ') + "Scores");
    EXPECT_EQ(hs::header_line().size(), 62u);
    EXPECT_EQ(hs::underline_line(), std::string(18, ' ') + std::string(44, '-'));
    EXPECT_EQ(hs::footer_line(), " " + std::string(77, '='));
    hs::Table t = hs::new_table(12, "12N", "", "Guess");
    EXPECT_EQ(join(t.entries), join(std::vector<std::string>(12, "0,No Name")));
    EXPECT_EQ(hs::file_lines(t).size(), 18u);
}

// The number at the front is held between 1 and 99. Text without a number ends at 1, the same as 0
// or a negative one, so a table has at least one entry.
TEST(HighScoreLayout, SizeFromSettingsIsKeptInRange) {
    // clang-format off
    const std::pair<std::string, std::size_t> cases[] = {
        {"10Y", 10}, {"99N", 99}, {"0Y", 1}, {"500Y", 99}, {"xyz", 1}, {"-5N", 1}, {"", 1}};
    // clang-format on
    for (const auto& [settings, size] : cases) EXPECT_EQ(hs::size_of(settings), size) << settings;
}

// Checks the outcome and the entries together, because Kept and Below both leave the table as it
// was and differ in the outcome alone.
TEST(HighScoreUpdate, Rules) {
    struct Case {
        const char* name;
        const char* settings;
        double score;
        const char* who;
        hs::Outcome outcome;
        std::string after;
    };
    // The letter in the settings decides what happens to a name already listed. Hal with 85 goes
    // behind Bob's 90 either way. Under Y the old 30 is removed and Jo's 10 stays; under N the 30
    // stays, so the table is one too long and Jo drops off.
    const Case cases[] = {
        {"equal to the lowest is not entered", "10Y", 10, "Zed", hs::Outcome::Kept, Ten},
        {"below the lowest", "10Y", 5, "Zed", hs::Outcome::Below, Ten},
        {"new best goes first, the last is gone", "10Y", 150, "Zed", hs::Outcome::Entered,
         "150,Zed;100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy"},
        {"an equal score ranks below", "10Y", 60, "Zed", hs::Outcome::Entered,
         "100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;60,Zed;50,Fay;40,Gus;30,Hal;20,Ivy"},
        {"fractions are kept", "10Y", 12.5, "Zed", hs::Outcome::Entered,
         "100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy;12.5,Zed"},
        {"unique name improves and moves up", "10Y", 85, "Hal", hs::Outcome::Improved,
         "100,Ann;90,Bob;85,Hal;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;20,Ivy;10,Jo"},
        {"unique name to the top", "10Y", 500, "Jo", hs::Outcome::Improved,
         "500,Jo;100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy"},
        {"unique name, a worse result leaves it", "10Y", 25, "Hal", hs::Outcome::Kept, Ten},
        {"unique name, the same result leaves it", "10Y", 30, "Hal", hs::Outcome::Kept, Ten},
        {"repeated names hold several entries", "10N", 85, "Hal", hs::Outcome::Entered,
         "100,Ann;90,Bob;85,Hal;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy"},
    };
    for (const auto& c : cases) {
        // A new table for each case, since update changes the one it is given.
        hs::Table t = table_of(c.settings, Ten);
        EXPECT_EQ(hs::update(t, c.score, c.who), c.outcome) << c.name;
        EXPECT_EQ(join(t.entries), c.after) << c.name;
    }
}

// The settings say N, so one name can fill several places. The scores arrive unsorted and push the
// free entries down; four of them leave six. A free entry counts as 0, which a score of 0 ties
// with.
TEST(HighScoreUpdate, FreeTableFillsInOrder) {
    hs::Table t = hs::new_table(10, "10N", "", "Guess");
    for (double s : {30.0, 50.0, 40.0, 50.0}) EXPECT_EQ(hs::update(t, s, "Al"), hs::Outcome::Entered);
    EXPECT_EQ(join(t.entries), "50,Al;50,Al;40,Al;30,Al;0,No Name;0,No Name;0,No Name;0,No Name;0,No Name;0,No Name");
    EXPECT_EQ(hs::update(t, 0, "Al"), hs::Outcome::Kept) << "0 does not beat a free entry";
}

// The fixed words take 31 of 80 columns, and half of the remaining 49 is about 24. Half the length
// of name, score and program comes off that. With 60 letters, 24 - 67 / 2 is negative and the
// blanks stop at 0.
TEST(HighScoreRender, ChampionLineBlanks) {
    struct Case {
        std::string best;
        std::size_t blanks;
    };
    const Case cases[] = {
        {"250,John Smith", 15},  // 24 - (10 + 5 + 3) / 2
        {"7,Ann", 20},           // 24 - 9 / 2 = 19.5, a half rounds up
        {"0,No Name", 18},       // 24 - 13 / 2 = 17.5
        {"99," + std::string(60, 'N'), 0},
    };
    for (const auto& c : cases) {
        hs::Table t = hs::new_table(10, "10Y", "", "Guess");
        t.entries[0] = c.best;
        std::string line = hs::champion_line(t, "Guess", "champion");
        std::string text = "The Guess champion is " + hs::entry_name(c.best) + " with " + hs::entry_score(c.best) +
                           " points.";
        EXPECT_EQ(line, std::string(c.blanks, ' ') + text) << c.best;
    }
}

// Name, filling and score share 40 columns: 10 + 27 + 3 for John Smith, 2 + 35 + 3 for Al. The
// filling is part of the row's name field, so 30 letters with a score of 15 digits, 45 in all,
// show up there without blanks.
TEST(HighScoreRender, RowsAreFortyWideAfterTheRank) {
    hs::Table t = hs::new_table(10, "10Y", "", "Guess");
    t.entries[0] = "250,John Smith";
    t.entries[9] = "1.5,Al";
    t.entries[5] = "123456789012345," + std::string(30, 'N');
    EXPECT_EQ(hs::entry_row(t, 0).text(), std::string(18, ' ') + " 1. John Smith" + std::string(27, ' ') + "250");
    EXPECT_EQ(hs::entry_row(t, 9).text(), std::string(18, ' ') + "10. Al" + std::string(35, ' ') + "1.5");
    hs::Row wide = hs::entry_row(t, 5);
    EXPECT_EQ(wide.name, std::string(30, 'N')) << "no padding when name and score are too long";
    EXPECT_EQ(wide.score, "123456789012345");
    hs::Table bare = hs::new_table(10, "10Y", "", "Guess");
    bare.entries[2] = "77";
    EXPECT_EQ(hs::entry_row(bare, 2).text(), std::string(18, ' ') + " 3. " + std::string(38, ' ') + "77")
        << "an entry without a comma is all score";
}

// Seven lines of head, ten rows, a blank line and the footer. The posted line is passed in ready
// made and goes in unchanged.
TEST(HighScoreRender, BulletinLines) {
    hs::Table t = hs::new_table(10, "10Y", "BLT5", "Guess");
    t.entries[0] = "250,John Smith";
    auto lines = hs::bulletin_lines(t, "Guess", "   [Posted]");
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], hs::title_line("Guess"));
    EXPECT_EQ(lines[2], "   [Posted]");
    EXPECT_EQ(lines[3], hs::champion_line(t, "Guess", "champion"));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], hs::header_line());
    EXPECT_EQ(lines[6], hs::underline_line());
    EXPECT_EQ(lines[7], hs::entry_row(t, 0).text());
    EXPECT_EQ(lines[16], hs::entry_row(t, 9).text());
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], hs::footer_line());
}

// Writes one letter per row: M for a pause with more to come, E for the end. In a list of 25 the
// pauses follow rows 9 and 19. With 9 or 19 entries the last row falls on such a place, and the
// end wins over the pause.
TEST(HighScoreRender, NineRowsOnTheFirstPageTenLater) {
    auto pauses = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            hs::Pause p = hs::pause_after(i, n);
            out += p == hs::Pause::None ? '.' : p == hs::Pause::More ? 'M' : 'E';
        }
        return out;
    };
    EXPECT_EQ(pauses(10), "........ME");
    EXPECT_EQ(pauses(9), "........E");
    EXPECT_EQ(pauses(25), "........M.........M.....E");
    EXPECT_EQ(pauses(19), "........M.........E");
}

}  // namespace
