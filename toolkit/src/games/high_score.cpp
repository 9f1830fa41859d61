/*
 * Keeps a door's high score list: puts the caller's score in its place, stores the table, writes
 * an optional bulletin and shows the list page by page. The first half works on a Table and plain
 * text, with no files or screen; the second half adds files, prompts and colours. HIGH_SCORE loads
 * the table, creating one if there is none, update places the score, write_table stores the result
 * and show_table displays it. The settings line ties the file together: its number fixes how many
 * entry lines are read back. Answers to prompts come back in the shared SB.ANSWER, which the next
 * prompt or caller_name overwrites.
 */
#include "games/high_score.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "core/failure_sites.h"
#include "core/state.h"
#include "kestrel/kestrel.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel::detail::high_score {

namespace {

// A negative count gives an empty string, so callers can subtract widths without checking: text
// too long for its line simply loses its padding.
std::string repeat(char c, long count) { return std::string(count > 0 ? static_cast<std::size_t>(count) : 0, c); }

std::string cut(const std::string& text, std::size_t width) { return text.substr(0, std::min(text.size(), width)); }

}  // namespace

std::string title_line(const std::string& progname) {
    long l = static_cast<long>(progname.size());
    // The two runs of '=' take up what the name leaves, keeping the line at 78 characters. A name
    // of 7 gets 30 - 3 = 27 on the left and 31 - 4 = 27 on the right: 1 + 27 + 2 + 7 + 14 + 27 =
    // 78. The (l + 1) / 2 gives the odd character to the right side.
    std::string t = " " + repeat('=', 30 - l / 2) + "[ " + progname + " High Scores ]" + repeat('=', 31 - (l + 1) / 2);
    // From 62 characters on, both runs are empty and the name itself pushes the line past 78, so
    // the end is cut off.
    return cut(t, 78);
}

std::string header_line() { return std::string(18, ' ') + "No. Names" + std::string(29, ' ') + "Scores"; }

std::string underline_line() { return std::string(18, ' ') + std::string(44, '-'); }

std::string footer_line() { return " " + std::string(77, '='); }

// The size must be the number that size_of reads from settings. The file stores no other count, so
// a mismatch would break the line count that from_lines asserts.
Table new_table(std::size_t size, const std::string& settings, const std::string& bulletin,
                const std::string& progname) {
    Table t;
    t.settings = settings;
    t.bulletin = bulletin;
    t.title = title_line(progname);
    t.header = header_line();
    t.underline = underline_line();
    t.footer = footer_line();
    t.entries.assign(size, FreeEntry);
    return t;
}

std::size_t size_of(const std::string& settings) {
    double n = numeric_value(settings);
    // At least one entry, whatever the settings line holds, because update looks at the last entry
    // and needs a table that is not empty.
    if (!(n >= 1)) return 1;
    if (n > static_cast<double>(MaxSize)) return MaxSize;
    return static_cast<std::size_t>(n);
}

// The reverse of file_lines, with the same fixed order: five lines ahead of the entries and the
// footer last, so 10 names make 16 lines. A change to the layout has to be made in both.
Table from_lines(const std::vector<std::string>& lines) {
    assert(!lines.empty() && lines.size() == file_line_count(size_of(lines[0])));
    Table t;
    t.settings = lines[0];
    t.bulletin = lines[1];
    t.title = lines[2];
    t.header = lines[3];
    t.underline = lines[4];
    t.entries.assign(lines.begin() + 5, lines.end() - 1);
    t.footer = lines.back();
    return t;
}

std::vector<std::string> file_lines(const Table& t) {
    std::vector<std::string> lines{t.settings, t.bulletin, t.title, t.header, t.underline};
    lines.insert(lines.end(), t.entries.begin(), t.entries.end());
    lines.push_back(t.footer);
    return lines;
}

// The first comma divides score from name. An entry without one is all score and has an empty
// name, and later commas belong to the name.
std::string entry_score(const std::string& entry) { return entry.substr(0, entry.find(',')); }

std::string entry_name(const std::string& entry) {
    auto comma = entry.find(',');
    return comma == std::string::npos ? std::string() : entry.substr(comma + 1);
}

double entry_value(const std::string& entry) { return numeric_value(entry_score(entry)); }

std::string score_text(double score) {
    std::string text = plain_decimal(score);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return text;
}

Outcome update(Table& t, double score, const std::string& name) {
    assert(!t.entries.empty());
    auto& e = t.entries;
    // The score as it will be stored, so that a stored score compares equal
    // to the one that made it.
    const std::string text = score_text(score);
    const double value = numeric_value(text);
    // Strictly below, so a score equal to the last one goes on and ends as Kept or, when it beats
    // the caller's own entry, as Improved. The difference matters to enter_score, which returns at
    // once on Below.
    if (value < entry_value(e.back())) return Outcome::Below;

    const std::string entry = text + "," + name;
    // With unique names a caller has one entry, which is replaced when beaten and otherwise left
    // alone. A name not yet listed falls through to the ordinary insertion.
    if (t.unique_names()) {
        auto own = std::find_if(e.begin(), e.end(), [&](const std::string& x) { return entry_name(x) == name; });
        if (own != e.end()) {
            if (!(value > entry_value(*own))) return Outcome::Kept;
            auto p = static_cast<std::size_t>(own - e.begin());
            e[p] = entry;
            // Moves the improved entry up past lower scores and stops at an equal one. In 500,
            // 300, 100 the last entry improved to 400 changes places with 300 and stops under 500.
            for (; p > 0 && entry_value(e[p - 1]) < value; --p) std::swap(e[p - 1], e[p]);
            return Outcome::Improved;
        }
    }
    if (!(value > entry_value(e.back()))) return Outcome::Kept;
    // From the bottom up: an equal score stays above the new one.
    std::size_t i = e.size() - 1;
    // Shifts lower entries down one place, which drops the last. With 500, 300, 100 a new 300
    // stops under the old 300 and the 100 falls off the list.
    for (; i > 0 && entry_value(e[i - 1]) < value; --i) e[i] = e[i - 1];
    e[i] = entry;
    return Outcome::Entered;
}

std::string champion_line(const Table& t, const std::string& progname, const std::string& word) {
    const std::string& best = t.entries.empty() ? std::string(FreeEntry) : t.entries.front();
    std::string name = entry_name(best);
    std::string score = entry_score(best);
    // Halves round up: 24 - 7/2 gives 21 blanks.
    double half = static_cast<double>(name.size() + progname.size() + score.size()) / 2.0;
    // With an eight-letter word such as "champion" the fixed words come to 31 characters, so 24
    // less half of the variable parts centres the line on a screen of about 80 columns. Beyond 48
    // variable characters there are no blanks left.
    auto blanks = static_cast<long>(round_half_away(24.0 - half));
    return repeat(' ', blanks) + "The " + progname + " " + word + " is " + name + " with " + score + " points.";
}

Row entry_row(const Table& t, std::size_t i) {
    assert(i < t.entries.size());
    std::string rank = std::to_string(i + 1);
    if (rank.size() < 2) rank = " " + rank;
    Row r;
    r.rank = std::string(18, ' ') + rank + ". ";
    r.score = entry_score(t.entries[i]);
    std::string name = entry_name(t.entries[i]);
    // Name, blanks and score share 40 columns, which after the 22 of the rank ends the row at
    // column 62, like the header and underline. A name of 10 and a score of 4 get 26 blanks. When
    // the two exceed 40 the score follows the name directly and the row runs longer.
    r.name = name + repeat(' ', 40 - static_cast<long>(name.size() + r.score.size()));
    return r;
}

std::vector<std::string> bulletin_lines(const Table& t, const std::string& progname, const std::string& posted) {
    std::vector<std::string> lines{"", t.title,  posted,     champion_line(t, progname, "champion"),
                                   "", t.header, t.underline};
    for (std::size_t i = 0; i < t.entries.size(); ++i) lines.push_back(entry_row(t, i).text());
    lines.push_back("");
    lines.push_back(t.footer);
    return lines;
}

// Takes the index of the row just shown. The first page holds 9 rows and later ones 10: a list of
// 25 pauses with More after 9 and 19 and with Enter after 25. The last row is tested first, so a
// list of 19 ends with Enter and not with More.
Pause pause_after(std::size_t i, std::size_t n) {
    if (i + 1 >= n) return Pause::Enter;
    std::size_t shown = i + 1;
    if (shown >= 9 && (shown - 9) % 10 == 0) return Pause::More;
    return Pause::None;
}

}  // namespace kestrel::detail::high_score

namespace kestrel {

namespace {

namespace hs = detail::high_score;
using channels::ConfigChannel;
using channels::WorkChannel;

std::string file_name() { return SB.PROGB + "BUL"; }

// Failures in a step carry the HighScore site, which adds the DP21 line to the report. A lock
// conflict may be answered with Retry, so what a step gathers has to be started afresh inside it,
// as read_table does with its lines.
template <class Step>
void step(Step&& s) {
    detail::tk_step(detail::Site::HighScore, detail::loc::HighScore, s);
}

using detail::LineEnd;
using detail::pending_presentation;

void say(const std::string& text, const detail::Presentation& p) { detail::put_text(text, p, LineEnd::CrLf); }

void say(const std::string& text, int16_t fore = 3) { say(text, pending_presentation(fore)); }

// Leaves the line open, so that several colours can share it; a say must follow to end it.
void say_ncr(const std::string& text, int16_t fore) {
    detail::put_text(text, pending_presentation(fore), LineEnd::None);
}

// In bright 2 the key letters take the other colours of their class.
void highlighted(const std::string& text, int16_t fore, int16_t bright = 1) {
    auto p = pending_presentation(fore);
    p.bright = bright;
    detail::put_highlighted(text, p);
}

detail::Presentation dim(int16_t fore) {
    auto p = pending_presentation(fore);
    p.bright = 2;
    return p;
}

// CENT without its effect on the next output.
std::string centred(std::string text) {
    int16_t tabcol = SB.TABCOL;
    int16_t center = SB.CENTER;
    detail::centre_from_margin(text);
    SB.TABCOL = tabcol;
    SB.CENTER = center;
    return text;
}

// The table file, then the bulletin when there is one. On a multi-node
// system the table is locked before it is emptied, so a node that reads it
// under its lock never sees it half written.
void write_table(const hs::Table& t) {
    const std::string name = file_name();
    const bool network = SB.NETWORK == 1;
    // Until ERRMODE is Off again, lock conflicts are waited out: the failure rules retry while
    // ERRCOUNT is below 75, a tenth of a second each time, then give up with DP23.
    detail::arm_lock_retries();
    int16_t out = ConfigChannel;
    if (network) {
        // Opening for append leaves the contents alone, so the file can be locked before anything
        // is lost. ConfigChannel then stays open to hold the lock while WorkChannel does the
        // writing.
        step([&] { channels::open_append(ConfigChannel, name, channels::Privacy::Private); });
        step([] { channels::lock(ConfigChannel); });
        out = WorkChannel;
    }
    step([&] {
        channels::close(WorkChannel);
        channels::open_output(out, name, channels::Privacy::Private);
        for (const auto& l : hs::file_lines(t)) channels::write_line(out, l);
        if (out == WorkChannel) channels::close(WorkChannel);
    });
    // An empty name, or one that starts with a blank, means the sysop wants no bulletin.
    if (!t.bulletin.empty() && t.bulletin[0] != ' ') {
        step([&] { channels::open_output(WorkChannel, t.bulletin); });
        if (network) {
            detail::arm_lock_retries();
            step([] { channels::lock(WorkChannel); });
        }
        step([&] {
            CVTTIME();
            std::string posted = centred("[Posted " + system_date() + " at " + SB.HHMM + "]");
            for (const auto& l : hs::bulletin_lines(t, SB.PROGNAME, posted)) channels::write_line(WorkChannel, l);
            channels::close(WorkChannel);
        });
    }
    // On a network this gives up the lock, held until the bulletin is written too; otherwise it
    // closes the table file just written.
    step([] { channels::close(ConfigChannel); });
    SB.ERRMODE = errmode::Off;
}

hs::Table read_table() {
    const std::string name = file_name();
    std::vector<std::string> lines;
    step([&] { channels::open_input(ConfigChannel, name, SB.NETWORK == 1, channels::Privacy::Private); });
    if (SB.NETWORK == 1) {
        detail::arm_lock_retries();
        step([] { channels::lock(ConfigChannel); });
    }
    step([&] {
        // A retried step starts reading from the top, so lines left by a failed attempt must go or
        // the count would be wrong.
        lines.clear();
        lines.push_back(channels::read_line(ConfigChannel));
        std::size_t count = hs::file_line_count(hs::size_of(lines[0]));
        while (lines.size() < count) lines.push_back(channels::read_line(ConfigChannel));
        channels::unlock(ConfigChannel);
        channels::close(ConfigChannel);
    });
    SB.ERRMODE = errmode::Off;
    return hs::from_lines(lines);
}

// The sysop's dialogue for a new table; false when the sysop declines.
bool reset_dialogue() {
    for (;;) {
        highlighted("Do you really want to reset/create a new high score list <Y/n>? ", 2);
        GET_KEYECHO();
        OUT_PUT();
        if (SB.ANSWER == "N") return false;
        // Any other answer, a bare Enter included, asks again, since a yes wipes the present list.
        if (SB.ANSWER == "Y") break;
    }

    std::string settings;
    std::size_t size = 0;
    for (;;) {
        say("Enter the max # of names to be stored in the high score", 2);
        detail::ask("bulletin not to exceed [99] or less then [10] ? ", pending_presentation(2));
        if (SB.ANSWER.size() > 2) continue;
        // The typed text becomes the start of the settings line, with the Y or N of the next
        // question added: "25" and yes give "25Y".
        settings = SB.ANSWER.empty() ? "10" : SB.ANSWER;
        double n = numeric_value(settings);
        if (n >= static_cast<double>(hs::MinSize) && n <= static_cast<double>(hs::MaxSize)) {
            size = static_cast<std::size_t>(n);
            break;
        }
    }

    detail::ask("Do you want each name to appear on the list only once <y/N> ? ", pending_presentation(2),
                detail::InputMode::KeyEcho);
    settings += SB.ANSWER == "Y" ? "Y" : "N";
    OUT_PUT();
    OUT_PUT();

    std::string bulletin;
    for (;;) {
        say("Enter the full drive\\path\\filename for the board's display", 2);
        SB.CASEMODE = 0;  // a path keeps its case; the BBS shows the file by that name
        auto question = pending_presentation(2);
        question.blink = 1;
        detail::ask("bulletin or just <ENTER> for no bulletin update? ", question);
        // A dot anywhere is refused, even in a directory name. A bare Enter passes and leaves the
        // bulletin name empty, which write_table takes as no bulletin.
        if (SB.ANSWER.find('.') == std::string::npos) break;
        auto warning = pending_presentation(1);
        warning.blink = 1;
        say("No (.EXT) allowed !", warning);
    }
    bulletin = SB.ANSWER;
    OUT_PUT();

    write_table(hs::new_table(size, settings, bulletin, SB.PROGNAME));
    return true;
}

hs::Table load_table() {
    step([] { channels::close_range(ConfigChannel, WorkChannel); });
    if (!channels::exists(file_name(), channels::Privacy::Private)) {
        bool made = false;
        if (SB.SYSOPCALL == 1) {
            say("No main high score bulletin found!", 7);
            say("a new one needs to be created in the default directory ...", 7);
            made = reset_dialogue();
        }
        // Reached when the caller is not the sysop or the sysop declines. A default table is
        // written without asking, so that read_table has a file to open.
        if (!made) write_table(hs::new_table(hs::MinSize, "10Y", "", SB.PROGNAME));
    }
    return read_table();
}

// The caller's name as entered: control characters would break the file's
// one-entry-a-line layout, so they go.
std::string caller_name() {
    // NAMEG works on SB.ANSWER, so the name goes in and comes out through it and an earlier answer
    // is lost.
    SB.ANSWER = SB.FIRSTNAME + " " + SB.LASTNAME;
    NAMEG();
    std::string name;
    // Compared as unsigned, characters above 127 count as printable and stay in the name.
    for (char c : SB.ANSWER)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) name += c;
    return name;
}

void enter_score(hs::Table& t) {
    const std::string name = caller_name();
    hs::Outcome outcome = hs::update(t, SB.SCORE, name);
    if (outcome == hs::Outcome::Below) return;
    OUT_PUT();
    if (outcome == hs::Outcome::Improved) say("A new high score for you!", 5);
    if (outcome == hs::Outcome::Entered) say("A new name for our high score list!", 5);
    // Kept comes here as well, without a message: the entries are unchanged, but the bulletin gets
    // a new posting time.
    write_table(t);
    OUT_PUT();
}

void page_header(const hs::Table& t) {
    CLR_SCRN();
    OUT_PUT();
    highlighted(t.title.substr(0, 78), 5, 2);
    OUT_PUT();
    OUT_PUT();
    say(hs::champion_line(t, SB.PROGNAME, "Champion"), 7);
    OUT_PUT();
    say(t.header.substr(0, 62), dim(1));
    say(t.underline.substr(0, 62), dim(6));
}

void page_footer(const hs::Table& t) {
    OUT_PUT();
    highlighted(t.footer.substr(0, 78), 5, 2);
    OUT_PUT();
    OUT_PUT();
}

void show_table(const hs::Table& t) {
    page_header(t);
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        hs::Row r = hs::entry_row(t, i);
        say_ncr(r.rank, 3);
        say_ncr(r.name, 2);
        say(r.score, 7);
        hs::Pause pause = hs::pause_after(i, t.entries.size());
        if (pause == hs::Pause::None) continue;
        page_footer(t);
        if (pause == hs::Pause::Enter) {
            ENTER();
            break;
        }
        MORE();
        // E ends the listing early; any other answer starts the next page.
        if (SB.ANSWER == "E") break;
        page_header(t);
    }
    detail::free_console();
    OUT_PUT();
}

}  // namespace

void HIGH_SCORE() {
    SB.BRIGHT = 1;
    SB.CASEMODE = 1;
    hs::Table table;
    bool fresh = true;
    for (;;) {
        if (fresh) {
            // A score of zero is not entered, and the caller just gets to see the list.
            if (SB.SCORE != 0) {
                OUT_PUT();
                say_ncr("Your score for this game is", 5);
                say_ncr(plain_decimal(SB.SCORE), 3);
                say(".", 5);
                table = load_table();
                enter_score(table);
            } else {
                table = load_table();
            }
            fresh = false;
        }
        OUT_PUT();
        highlighted(
            std::string("Do you want to see the high score list (Y/n") + (SB.SYSOPCALL == 1 ? "/r" : "") + ")? ", 2);
        IN_PUT();
        std::string first = SB.ANSWER.substr(0, 1);
        if (first == "R" && SB.SYSOPCALL == 1) {
            // After a reset the loop runs again from the top, so the current score is entered in
            // the new list as well. If the sysop declines, the table in hand is kept and the
            // question comes back.
            fresh = reset_dialogue();
            continue;
        }
        // Anything but N shows the list, including a bare Enter and an R from a caller who is not
        // the sysop.
        if (first == "N") return;
        show_table(table);
        return;
    }
}

}  // namespace kestrel
