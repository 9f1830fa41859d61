// BBSDEV.DRP read as a drop file of its own and beside another one.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "session_fixture.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

using kestrel::SB;
using kestrel::detail::session_state;
using kestrel::detail::terminal_state;
namespace detail = kestrel::detail;

namespace {

// Builds a BBSDEV.DRP in the scratch directory and runs the text drop-file reader on it through
// run(), so a refusal comes back as an Ending instead of leaving the test. What was read is then
// looked at in the globals SB, session_state and terminal_state.
class BbsDev : public sessiontest::StepTest {
protected:
    BbsDev() {
        kestrel::detail::reset_all();
        // The base constructor set this before the reset, so it is given again: 12 * 3600 = 43200
        // seconds, the noon the manual clock stands at.
        SB.NOW = 12 * 3600.0;
        SB.BBSNAME = "Test BBS";
    }

    // The clock's time of day moved by seconds, as the file writes it.
    std::string utc(double seconds) {
        // Taken from the manual clock, so the time left in the file is the same on every run.
        const std::time_t t = static_cast<std::time_t>(clock.wall() + seconds);
        std::tm tm{};
        // The text ends in Z, which means UTC, so the broken-down time must be UTC too and not the
        // machine's zone.
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return buf;
    }

    // A socket call of the format's own example, with the lines given changed.
    std::string sample(const std::map<int, std::string>& edits = {}, const std::string& end = "\r\n") {
        // clang-format off
        std::vector<std::string> lines = {"1.0", "socket", "5", "Example User", "550e8400-e29b-41d4-a716-446655440000",
                                          "132", "50", "Y", "N", "1.332", utc(1800), "UTF-8", "en-US",
                                          "Synchronet 3.21", "Example Board", "Example Sysop", "90", "3", "Y"};
        // clang-format on
        for (const auto& [n, v] : edits) lines[static_cast<std::size_t>(n - 1)] = v;
        // The keys of edits count the file's lines from 1, so {6, "100"} has replaced lines[5],
        // the "132". A key must be from 1 to 19.
        std::string out;
        // The last line gets its end too, so a test can append a further line to the result.
        for (const auto& l : lines) out += l + end;
        return out;
    }

    // Sets only where the drop file is. Other fields keep what an earlier read left in them until
    // the reader writes them, so a test that reads several files resets the state where that
    // matters.
    sessiontest::Ending read(const std::string& content) {
        dir.write("BBSDEV.DRP", content);
        session_state.DROPFILE = dir.path() + "/BBSDEV.DRP";
        session_state.DROPFILESOURCE = "the test";
        return run([] { detail::read_text_drop_file(detail::bbsdev_format()); });
    }
};

TEST_F(BbsDev, FieldsFillTheSession) {
    for (const std::string end : {"\r\n", "\n"}) {
        ASSERT_FALSE(read(sample({}, end)).ended);
        // The file holds "Example User"; the reader stores the name in capitals.
        EXPECT_EQ(SB.FULLNAME, "EXAMPLE USER");
        EXPECT_EQ(session_state.LINESOCKET, 5);
        EXPECT_EQ(SB.NODE, "3");
        EXPECT_EQ(SB.ANSI, 1);
        EXPECT_EQ(static_cast<long>(detail::supervision_state.ALLOWED), 1800);
        EXPECT_EQ(terminal_state.TERMCOLS, 132);
        EXPECT_EQ(terminal_state.TERMROWS, 50);
        EXPECT_TRUE(session_state.DROPCHARSETSET);
        EXPECT_EQ(session_state.DROPCHARSET, kestrel::platform::Charset::Utf8);
        EXPECT_EQ(session_state.USERKEY, "550e8400-e29b-41d4-a716-446655440000");
        EXPECT_EQ(session_state.BBSID, "Synchronet 3.21");
        std::string key;
        kestrel::QUSERKEY(key);
        EXPECT_EQ(key, session_state.USERKEY);
    }
}

// A window is the caller's only with both its sides.
TEST_F(BbsDev, AWindowWithoutBothSidesIsNotTaken) {
    // Each side is tried as 0 and as an empty line, with the other side valid.
    const struct {
        const char* width;
        const char* height;
    } cases[] = {{"0", "50"}, {"132", "0"}, {"", "50"}, {"132", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        kestrel::detail::reset_all();
        // Noted after the reset, so the check is that the read left the size alone, whatever the
        // defaults are.
        const auto cols = terminal_state.TERMCOLS, rows = terminal_state.TERMROWS;
        ASSERT_FALSE(read(sample({{6, c.width}, {7, c.height}})).ended);
        EXPECT_EQ(terminal_state.TERMCOLS, cols);
        EXPECT_EQ(terminal_state.TERMROWS, rows);
    }
}

TEST_F(BbsDev, CommunicationsTypesAndEncodings) {
    struct Case {
        std::map<int, std::string> edits;
        int16_t local, comport;
        int socket;
        std::string line;
        bool charset_set;
    };
    const std::vector<Case> cases = {
        {{{2, "local"}, {3, ""}}, 1, 0, -1, "", true},
        {{{2, "stdio"}, {3, ""}, {12, "IBM437"}}, 0, 1, -1, "stdio", true},
        {{{2, "socket"}, {3, "0"}, {12, "ISO-8859-1"}}, 0, 0, 0, "", false},
        {{{12, ""}}, 0, 0, 5, "", false},
    };
    for (const Case& c : cases) {
        // The first two cases leave DROPCHARSETSET true and the third expects false, so each case
        // needs a fresh state.
        session_state = detail::SessionState{};
        ASSERT_FALSE(read(sample(c.edits)).ended) << c.edits.begin()->second;
        EXPECT_EQ(SB.LOCAL, c.local);
        EXPECT_EQ(session_state.COMPORT, c.comport);
        EXPECT_EQ(session_state.LINESOCKET, c.socket);
        EXPECT_EQ(session_state.DROPLINE, c.line);
        EXPECT_EQ(session_state.DROPCHARSETSET, c.charset_set);
    }
    ASSERT_FALSE(read(sample({{4, "José Müller"}})).ended);
    // Only the ASCII letters are raised: é becomes 0x82 and ü 0x81, the small letters of code page
    // 437, not the capitals 0x90 and 0x9A.
    EXPECT_EQ(SB.FULLNAME, "JOS\x82 M\x81LLER") << "the UTF-8 name in code page 437";
}

TEST_F(BbsDev, FilesItDoesNotDescribeAreRefused) {
    // Each case spoils an otherwise good sample, so the refusal can only come from the lines
    // named. The time with an offset lies long after the manual clock's 1994, so it is refused for
    // its form and not as passed.
    const std::vector<std::pair<const char*, std::map<int, std::string>>> cases = {
        {"another major version", {{1, "2.0"}}},
        {"a serial line the sysop did not give", {{2, "serial"}, {3, "6"}}},
        {"an unknown communications type", {{2, "websocket"}}},
        {"no user name", {{4, ""}}},
        {"a logoff time passed", {{11, utc(-60)}}},
        {"a logoff time with an offset", {{11, "2026-08-29T20:00:00+01:00"}}},
        {"a negative node", {{18, "-1"}}},
    };
    for (const auto& [name, edits] : cases) {
        const auto ending = read(sample(edits));
        EXPECT_TRUE(ending.ended) << name;
        EXPECT_EQ(ending.status, kestrel::exit_status::StartupRefused) << name;
    }
    EXPECT_FALSE(read(sample({{1, "1.7"}}) + "a later line\r\n").ended) << "a later minor version adds lines";
    EXPECT_FALSE(read(sample({{11, ""}})).ended) << "no logoff time forces none";
}

TEST_F(BbsDev, BesideAnotherDropFileItTellsTheTerminal) {
    dir.write("DOOR32.SYS", "2\r\n5\r\n");
    session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
    dir.write("BBSDEV.DRP", sample({{12, "IBM437"}, {6, "100"}, {7, "40"}}));
    // DROPFILE names the DOOR32.SYS; the supplement is found beside it. The call is not wrapped in
    // run(), so a refusal here would fail the test.
    detail::read_bbsdev_supplement();
    EXPECT_EQ(terminal_state.TERMCOLS, 100);
    EXPECT_EQ(terminal_state.TERMROWS, 40);
    EXPECT_TRUE(session_state.DROPCHARSETSET);
    EXPECT_EQ(session_state.DROPCHARSET, kestrel::platform::Charset::Cp437);
    EXPECT_EQ(session_state.USERKEY, "550e8400-e29b-41d4-a716-446655440000");

    session_state = detail::SessionState{};
    // The 0 rows expected below are those of a fresh TerminalState; without this the 40 from the
    // first half would remain.
    terminal_state = detail::TerminalState{};
    session_state.DROPFILE = dir.path() + "/DOOR32.SYS";
    // The same version that refuses start-up when BBSDEV.DRP is the main drop file is merely
    // passed over when it is a supplement.
    dir.write("BBSDEV.DRP", sample({{1, "2.0"}}));
    detail::read_bbsdev_supplement();
    EXPECT_EQ(terminal_state.TERMROWS, 0) << "a file of another version says nothing";
    EXPECT_FALSE(session_state.DROPCHARSETSET);
}

}  // namespace
