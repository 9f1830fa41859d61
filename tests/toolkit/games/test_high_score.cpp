// HIGH_SCORE with a caller on the line: the score, the update messages, the
// files it leaves, the paged listing, the sysop's reset and its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "games/high_score.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
namespace hs = kestrel::detail::high_score;
using testsupport::expect;
using testsupport::Session;
using testsupport::Step;
using testsupport::type;

namespace {

// Entries are joined by ";", highest score first, ten of them to fill the size-10 tables that
// write_table builds. The lowest is 10, so a score of 10 ties with it and 3 falls below.
const std::string Ten = "100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy;10,Jo";

// Keeps empty pieces, so a blank line in a file stays at its index and an empty text gives one
// empty string. At the last piece find returns npos, and substr cuts the huge length at - from to
// what is left.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        auto at = text.find(sep, from);
        out.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return out;
        from = at + sep.size();
    }
}

// Matches do not overlap, since the search goes on behind the one found. The text looked for must
// not be empty, or the loop would not move on.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Gives a test its own directory and a session already at the terminal. Some tests open or link
// GUESS.BUL by its bare name, so they rely on the scratch directory being the current one.
class HighScore : public ::testing::Test {
protected:
    void SetUp() override {
        s.begin_terminal();
        SB.PROGB = "GUESS.";
        SB.PROGNAME = "Guess";
        SB.FIRSTNAME = "JOHN";
        SB.LASTNAME = "SMITH";
    }

    // Plays the script against HIGH_SCORE and returns its status: the tests expect -1 when the
    // dialogue runs to its end and exit_status::Failure when it stops in an error report.
    int run(std::vector<Step> script) {
        return s.run_block([] { HIGH_SCORE(); }, std::move(script));
    }

    // Writes the table through the games code's own file_lines, so the layout is not repeated
    // here. The entries replace the defaults of new_table as a whole and should be as many as
    // settings announces, ten for "10Y".
    void write_table(const std::string& settings, const std::string& entries, const std::string& bulletin = "") {
        hs::Table t = hs::new_table(10, settings, bulletin, "Guess");
        t.entries = split(entries, ";");
        std::string text;
        for (const auto& l : hs::file_lines(t)) text += l + "\r\n";
        dir.write("GUESS.BUL", text);
    }

    // The file's lines without the final line end.
    std::vector<std::string> file(const std::string& name) {
        std::string text = dir.read(name);
        EXPECT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
        // The last line end is dropped first, or split would add an empty piece and a ten-entry
        // table would count 17 lines instead of 16.
        return split(text.substr(0, text.size() - 2), "\r\n");
    }

    std::string entries() {
        auto lines = file("GUESS.BUL");
        std::string out;
        // Five lines come before the entries: settings, bulletin, title, header and underline. Of
        // 16 lines, indexes 5 to 14 are taken; i + 1 < size leaves out the footer and does not
        // wrap round on an empty list.
        for (std::size_t i = 5; i + 1 < lines.size(); ++i) out += (out.empty() ? "" : ";") + lines[i];
        return out;
    }

    // Declared before the session, so it is built first and destroyed after the session has ended.
    testsupport::ScratchDir dir;
    Session s;
};

// No table file exists at the start, and a score of 0 is not reported. The file is still made with
// the default settings, though the caller declines the list.
TEST_F(HighScore, ScoreZeroOnlyOffersTheListAndCreatesTheDefaults) {
    SB.SCORE = 0;
    EXPECT_EQ(run({expect("see the high score list"), type("n\r")}), -1);
    std::string text = s.caller_text();
    EXPECT_EQ(text.find("Your score"), std::string::npos);
    EXPECT_NE(text.find("Do you want to see the high score list (Y/n)? "), std::string::npos);
    EXPECT_EQ(text.find("High Scores ]"), std::string::npos) << "answered N: no listing";
    auto lines = file("GUESS.BUL");
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "10Y");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], hs::title_line("Guess"));
    EXPECT_EQ(lines[3], hs::header_line());
    EXPECT_EQ(lines[4], hs::underline_line());
    for (std::size_t i = 5; i < 15; ++i) EXPECT_EQ(lines[i], "0,No Name");
    EXPECT_EQ(lines[15], hs::footer_line());
}

TEST_F(HighScore, MessagesAndWhatIsStored) {
    struct Case {
        const char* name;
        const char* settings;
        const char* first;
        double score;
        const char* message;  // nullptr: none
        std::string after;
    };
    // A 55 goes between Eve's 60 and Fay's 50, and Jo drops off the end. A 95 for Hal takes the
    // place of the 30 under the same name, so the other nine entries stay, Jo included.
    const Case cases[] = {
        {"equal to the lowest: shown, not entered", "10Y", "JOHN", 10, nullptr, Ten},
        {"new name", "10Y", "JOHN", 55, "A new name for our high score list!",
         "100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;55,John Smith;50,Fay;40,Gus;30,Hal;20,Ivy"},
        {"own entry improves", "10Y", "HAL", 95, "A new high score for you!",
         "100,Ann;95,Hal;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;20,Ivy;10,Jo"},
        {"own entry, a worse game", "10Y", "HAL", 25, nullptr, Ten},
    };
    for (const auto& c : cases) {
        write_table(c.settings, Ten);
        SB.FIRSTNAME = c.first;
        // HAL without a last name becomes "Hal", which matches the entry in the table; with SMITH
        // it would be a new name.
        SB.LASTNAME = std::string(c.first) == "HAL" ? "" : "SMITH";
        SB.SCORE = c.score;
        s.take_output();
        // The caller's text still holds what earlier cases printed, so the search starts where
        // this case does; an earlier message would otherwise be found again.
        std::size_t from = s.caller_text().size();
        EXPECT_EQ(run({expect("see the high score list"), type("N\r")}), -1) << c.name;
        std::string text = s.caller_text().substr(from);
        EXPECT_NE(text.find("Your score for this game is " + hs::score_text(c.score) + "."), std::string::npos)
            << c.name;
        // Both messages are looked for each time: the expected one must be there and the other
        // must not. With a null message neither may appear.
        for (const char* m : {"A new name for our high score list!", "A new high score for you!"})
            EXPECT_EQ(text.find(m) != std::string::npos, c.message && std::string(c.message) == m) << c.name;
        EXPECT_EQ(entries(), c.after) << c.name;
    }
}

// 250 beats the champion's 100 and the table names BLT5, so the bulletin is written too: 7 lines
// of head, ten rows, a blank line and the footer make 19.
TEST_F(HighScore, NewBestUpdatesTheBulletin) {
    write_table("10Y", Ten, "BLT5");
    SB.SCORE = 250;
    run({expect("see the high score list"), type("N\r")});
    EXPECT_EQ(entries(), "250,John Smith;100,Ann;90,Bob;80,Cal;70,Dee;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy");
    auto b = file("BLT5");
    ASSERT_EQ(b.size(), 19u);
    EXPECT_EQ(b[0], "");
    EXPECT_EQ(b[1], hs::title_line("Guess"));
    std::string posted = "[Posted 01-16-1989 at 12:";
    EXPECT_EQ(b[2].substr(0, 26 + posted.size()), std::string(26, ' ') + posted) << "centred on 80 columns";
    // The text is 28 wide, and (80 - 28) / 2 gives the 26 blanks. The minutes are left out of the
    // comparison above; this check covers their width.
    EXPECT_EQ(b[2].size(), 26u + 28u);
    EXPECT_EQ(b[3], std::string(15, ' ') + "The Guess champion is John Smith with 250 points.");
    EXPECT_EQ(b[5], hs::header_line());
    EXPECT_EQ(b[7], std::string(18, ' ') + " 1. John Smith" + std::string(27, ' ') + "250");
    EXPECT_EQ(b[16], std::string(18, ' ') + "10. Ivy" + std::string(35, ' ') + "20");
    EXPECT_EQ(b[18], hs::footer_line());
}

// The score is under the lowest entry. The table names a bulletin on purpose: its absence then
// shows that the write was skipped, not that there was no name to write to.
TEST_F(HighScore, BelowTheTableWritesNothing) {
    write_table("10Y", Ten, "BLT5");
    SB.SCORE = 3;
    run({expect("see the high score list"), type("N\r")});
    EXPECT_FALSE(dir.exists("BLT5")) << "the bulletin is written only with the table";
    EXPECT_EQ(entries(), Ten);
}

// Enter alone takes the default Y. The first prompt comes after nine rows; Enter there brings the
// tenth on a second page. The two prompts are used to divide the output into pages.
TEST_F(HighScore, TenEntriesShowNineRowsThenOneWithFooterAndEnter) {
    write_table("10Y", Ten);
    SB.SCORE = 0;
    run({expect("see the high score list"), type("\r"), expect("<E> to end..."), type("\r"), expect("to continue..."),
         type("x")});
    std::string text = s.caller_text();
    auto more = text.find("Press <ENTER> to continue <E> to end...");
    auto enter = text.find("Press <any key> to continue...");
    ASSERT_NE(more, std::string::npos);
    ASSERT_NE(enter, std::string::npos);
    std::string page1 = text.substr(0, more);
    std::string page2 = text.substr(more, enter - more);
    EXPECT_NE(page1.find(" 9. Ivy"), std::string::npos);
    EXPECT_EQ(page1.find("10. Jo"), std::string::npos);
    EXPECT_NE(page2.find("10. Jo"), std::string::npos);
    EXPECT_EQ(page2.find(" 9. Ivy"), std::string::npos);
    // Both pages carry the whole frame, and a count of 1 fails for a missing line as well as for
    // one drawn twice.
    for (const auto& page : {page1, page2}) {
        EXPECT_EQ(count(page, hs::title_line("Guess")), 1u);
        EXPECT_EQ(count(page, "The Guess Champion is Ann with 100 points."), 1u);
        EXPECT_EQ(count(page, hs::footer_line()), 1u);
    }
    EXPECT_LT(page2.find("10. Jo"), page2.find(hs::footer_line()));
    EXPECT_EQ(count(text, "Press <any key> to continue..."), 1u);
    EXPECT_EQ(text.find("Press <ENTER>", more + 1), std::string::npos);
}

TEST_F(HighScore, EAtThePauseEndsTheListing) {
    write_table("10Y", Ten);
    SB.SCORE = 0;
    run({expect("see the high score list"), type("Y\r"), expect("<E> to end..."), type("e")});
    std::string text = s.caller_text();
    EXPECT_EQ(text.find("10. Jo"), std::string::npos);
    EXPECT_EQ(text.find("Press <any key>"), std::string::npos);
}

// SYSOPCALL 1 adds the r choice. A wrong answer brings the same question again: x is neither yes
// nor no, 9 and 100 are sizes not accepted, and blt5.txt has an extension. Enter alone keeps the
// size of 10 shown in brackets, so that question appears three times.
TEST_F(HighScore, SysopResetChecksEveryAnswer) {
    write_table("10Y", Ten);
    SB.SYSOPCALL = 1;
    SB.SCORE = 0;
    // clang-format off
    run({expect("see the high score list"), type("R\r"),
         expect("reset/create"), type("x"),
         expect("reset/create"), type("Y"),
         expect("or less then"), type("9\r"),
         expect("or less then"), type("100\r"),
         expect("or less then"), type("\r"),
         expect("only once"), type("n"),
         expect("no bulletin update"), type("blt5.txt\r"),
         expect("No (.EXT) allowed !"),
         expect("no bulletin update"), type("blt5\r"),
         expect("see the high score list"), type("N\r")});
    // clang-format on
    std::string text = s.caller_text();
    EXPECT_NE(text.find("Do you want to see the high score list (Y/n/r)? "), std::string::npos);
    EXPECT_EQ(count(text, "or less then [10] ? "), 3u);
    EXPECT_EQ(count(text, "No (.EXT) allowed !"), 1u);
    auto lines = file("GUESS.BUL");
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "10N");
    EXPECT_EQ(lines[1], "blt5");
    EXPECT_EQ(entries(),
              "0,No Name;0,No Name;0,No Name;0,No Name;0,No Name;0,No Name;0,No Name;0,No Name;"
              "0,No Name;0,No Name");
    // The reset itself writes the bulletin; no score had to be entered for it.
    ASSERT_TRUE(dir.exists("blt5"));
    EXPECT_EQ(file("blt5")[3], std::string(18, ' ') + "The Guess champion is No Name with 0 points.");
}

// The bulletin path is kept as the sysop typed it, as the BBS is told it; an
// existing file or directory is found in any case, like every other file.
TEST_F(HighScore, BulletinPathKeepsItsCase) {
    struct Case {
        const char* existing;  // made first; a trailing "/" makes a directory
        const char* typed;
        const char* written;
    };
    // With nothing there, the name is made as typed. Typing blt6 finds BLT6 and rewrites it.
    // Boards finds the directory boards, while News has no match in it and keeps its capitals.
    const Case cases[] = {
        {"", "Blt5", "Blt5"},
        {"BLT6", "blt6", "BLT6"},
        {"boards/", "Boards/News", "boards/News"},
    };
    SB.SYSOPCALL = 1;
    SB.SCORE = 0;
    for (const auto& k : cases) {
        std::string existing = k.existing;
        if (!existing.empty() && existing.back() == '/') {
            std::filesystem::create_directory(dir.path() + "/" + existing);
        } else if (!existing.empty()) {
            dir.write(existing, "old bulletin\r\n");
        }
        // The table is laid down again without a bulletin, so the name read back comes from this
        // case's answers.
        write_table("10Y", Ten);
        run({expect("see the high score list"), type("R\r"), expect("reset/create"), type("Y"), expect("or less then"),
             type("\r"), expect("only once"), type("n"), expect("no bulletin update"),
             type(std::string(k.typed) + "\r"), expect("see the high score list"), type("N\r")});
        EXPECT_EQ(file("GUESS.BUL")[1], k.typed);
        ASSERT_TRUE(dir.exists(k.written)) << k.typed;
        EXPECT_EQ(file(k.written)[3], std::string(18, ' ') + "The Guess champion is No Name with 0 points.") << k.typed;
    }
    EXPECT_FALSE(dir.exists("blt6")) << "the existing BLT6 was rewritten, no second file made";
    EXPECT_FALSE(dir.exists("Boards")) << "the existing directory was used";
}

// The score of 42 is reported once for the old table and once more after the reset, when it goes
// into the new one. The file then has 5 + 25 + 1 = 31 lines.
TEST_F(HighScore, SysopResetWithASizeAndAScoreEntersItAgain) {
    write_table("10Y", Ten);
    SB.SYSOPCALL = 1;
    SB.FIRSTNAME = "SYSOP";
    SB.LASTNAME = "";
    SB.SCORE = 42;
    run({expect("see the high score list"), type("r\r"), expect("reset/create"), type("y"), expect("or less then"),
         type("25\r"), expect("only once"), type("y"), expect("no bulletin update"), type("\r"),
         expect("see the high score list"), type("N\r")});
    auto lines = file("GUESS.BUL");
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "25Y");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[5], "42,Sysop") << "the table starts again with the game's score";
    EXPECT_EQ(lines[6], "0,No Name");
    EXPECT_EQ(count(s.caller_text(), "Your score for this game is 42."), 2u);
}

// With no table, the sysop is asked about creating one before the list is offered. N skips the
// questions on size and names, but the default table is written all the same.
TEST_F(HighScore, SysopWithoutAFileMayDeclineAndGetsTheDefaults) {
    SB.SYSOPCALL = 1;
    SB.SCORE = 0;
    run({expect("No main high score bulletin found!"), expect("reset/create"), type("N"),
         expect("see the high score list"), type("N\r")});
    EXPECT_NE(s.caller_text().find("a new one needs to be created in the default directory ..."), std::string::npos);
    auto lines = file("GUESS.BUL");
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "10Y");
}

TEST_F(HighScore, CallerOtherThanTheSysopCannotReset) {
    write_table("10Y", Ten);
    SB.SCORE = 0;
    run({expect("see the high score list"), type("R\r"), expect("<E> to end..."), type("E")});
    std::string text = s.caller_text();
    EXPECT_EQ(text.find("reset/create"), std::string::npos);
    EXPECT_NE(text.find(" 1. Ann"), std::string::npos) << "anything but N shows the list";
}

TEST_F(HighScore, MultiNodeUpdateUnderLocks) {
    write_table("10Y", Ten, "BLT5");
    SB.NETWORK = 1;
    SB.SCORE = 65;
    run({expect("see the high score list"), type("N\r")});
    EXPECT_EQ(entries(), "100,Ann;90,Bob;80,Cal;70,Dee;65,John Smith;60,Eve;50,Fay;40,Gus;30,Hal;20,Ivy");
    EXPECT_EQ(file("BLT5").size(), 19u);
    EXPECT_EQ(SB.ERRMODE, 0);
    EXPECT_FALSE(channels::is_open(1));
    EXPECT_FALSE(channels::is_open(2));
}

TEST_F(HighScore, LockHeldByAnotherNodeEndsInTheHighScoreReport) {
    write_table("10Y", Ten);
    int fd = ::open("GUESS.BUL", O_RDWR);
    ASSERT_GE(fd, 0);
    // The braces zero the other fields: start and length 0 cover the whole file, and an F_OFD lock
    // requires a process id of 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file and not to the process. A plain F_SETLK lock
    // would not conflict with HIGH_SCORE, which runs in the same process.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    SB.NETWORK = 1;
    SB.SCORE = 0;
    double start = s.elapsed();
    int status = run({});
    ::close(fd);
    EXPECT_EQ(status, exit_status::Failure);
    std::string text = s.caller_text();
    EXPECT_NE(text.find("DP23: File Lock Error \r\n"), std::string::npos);
    EXPECT_NE(text.find("DP21: Error in HIGH SCORE subroutine"), std::string::npos);
    EXPECT_GE(s.elapsed() - start, 7.5) << "75 retries 0.1 s apart";
    EXPECT_NE(dir.read("KESTREL.ERR").find(" KESTRL33 Sub Error  70 At Line  7100"), std::string::npos);
}

// The settings announce ten entries but the file ends after one, so reading meets its end. The
// script is empty because the run stops before the first question.
TEST_F(HighScore, ShortFileIsAHighScoreFailure) {
    dir.write("GUESS.BUL", "10Y\r\n\r\ntitle\r\nheader\r\nunderline\r\n0,No Name\r\n");
    SB.SCORE = 0;
    EXPECT_EQ(run({}), exit_status::Failure);
    std::string text = s.caller_text();
    EXPECT_NE(text.find("DP06: Input past end of file"), std::string::npos);
    EXPECT_NE(text.find("DP21: Error in HIGH SCORE subroutine"), std::string::npos);
}

TEST_F(HighScore, ALinkInPlaceOfTheTableIsRefusedAndNothingWrittenThroughIt) {
    // Another user's table elsewhere, linked in under the table's name.
    write_table("10Y", Ten);
    std::filesystem::rename(dir.path() + "/GUESS.BUL", dir.path() + "/THEIRS");
    const std::string theirs = dir.read("THEIRS");
    ASSERT_EQ(::symlink("THEIRS", "GUESS.BUL"), 0);
    // This would be a new best, so a write would follow if the link were accepted.
    SB.SCORE = 500;
    EXPECT_EQ(run({}), exit_status::Failure);
    std::string text = s.caller_text();
    EXPECT_NE(text.find("DP10: Path/File access error"), std::string::npos);
    EXPECT_NE(text.find("DP21: Error in HIGH SCORE subroutine"), std::string::npos);
    EXPECT_EQ(text.find("refused"), std::string::npos) << "the reason is the sysop's";
    EXPECT_EQ(dir.read("THEIRS"), theirs);
}

TEST_F(HighScore, ControlCharactersInTheNameDoNotBreakTheFile) {
    write_table("10Y", Ten);
    // Left in the name, the carriage return and line feed would split the entry in two and give
    // the file 17 lines. They are dropped, so EVIL and 99 join into "Evil99".
    SB.FIRSTNAME = "EVIL\r\n99";
    SB.LASTNAME = "XYZ";
    SB.SCORE = 500;
    run({expect("see the high score list"), type("N\r")});
    auto lines = file("GUESS.BUL");
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[5], "500,Evil99 Xyz");
}

}  // namespace
