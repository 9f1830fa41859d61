// The high-score table of HIGH_SCORE: the file PROGB + "BUL", its update and
// the lines of the bulletin and the listing, apart from the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrel::detail::high_score {

inline constexpr std::size_t MinSize = 10;
inline constexpr std::size_t MaxSize = 99;
inline constexpr const char* FreeEntry = "0,No Name";

struct Table {
    std::string settings = "10Y";  // size and "Y" (each name once) or "N"
    std::string bulletin;          // path of the board's bulletin, empty for none
    std::string title;
    std::string header;
    std::string underline;
    std::string footer;
    std::vector<std::string> entries;  // "score,name", best first

    bool unique_names() const { return !settings.empty() && settings.back() == 'Y'; }
};

std::string title_line(const std::string& progname);
std::string header_line();
std::string underline_line();
std::string footer_line();

// A fresh table of free entries.
Table new_table(std::size_t size, const std::string& settings, const std::string& bulletin,
                const std::string& progname);

// The size a settings line gives, kept within 1-99 whatever the file says.
std::size_t size_of(const std::string& settings);

// The number of file lines a table of that size takes.
inline std::size_t file_line_count(std::size_t size) { return size + 6; }

// A table from the lines of its file (file_line_count(size_of(lines[0])) of
// them), and the lines that store it.
Table from_lines(const std::vector<std::string>& lines);
std::vector<std::string> file_lines(const Table& t);

// An entry split at its first comma.
std::string entry_score(const std::string& entry);
std::string entry_name(const std::string& entry);
double entry_value(const std::string& entry);

// The score as stored: the decimal text without the sign blank.
std::string score_text(double score);

enum class Outcome {
    Below,     // lower than the last entry: the file is left alone
    Kept,      // not good enough to change the table; the file is rewritten
    Improved,  // the caller's own entry moved up
    Entered,   // a new entry
};

// Enters a score for a name as HIGH_SCORE does.
Outcome update(Table& t, double score, const std::string& name);

// The champion line; word is "champion" in the bulletin, "Champion" on screen.
std::string champion_line(const Table& t, const std::string& progname, const std::string& word);

// The three pieces of entry i (from 0): blanks and rank, name and padding, score.
struct Row {
    std::string rank;
    std::string name;
    std::string score;
    std::string text() const { return rank + name + score; }
};
Row entry_row(const Table& t, std::size_t i);

// The bulletin file's lines, with the "[Posted ...]" line already centred.
std::vector<std::string> bulletin_lines(const Table& t, const std::string& progname, const std::string& posted);

// How the listing pauses after entry i (from 0) of n.
enum class Pause { None, More, Enter };
Pause pause_after(std::size_t i, std::size_t n);

}  // namespace kestrel::detail::high_score
