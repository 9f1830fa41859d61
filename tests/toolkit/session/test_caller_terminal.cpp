// The caller's terminal found out at start-up: the character set from the
// setting or the terminal's answer, the window's size, and what the caller
// then receives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/dropfiles.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"

namespace {

using namespace kestrel;
using testsupport::Session;

// What the door noted while it ran. It is kept in a global because the door is a plain function
// without arguments, and the test checks it after run() has returned.
struct Seen {
    std::string answer;
    // No case expects -1, so a size still at -1 shows that QCALLERTERM did not set it; an unknown
    // size is reported as 0.
    int16_t columns = -1;
    int16_t rows = -1;
    std::string charset;
    double asked_at = 0;  // seconds from the start to the first question
};
Seen seen;
// Set only around run(), so that the door can ask its session for the time elapsed.
Session* running = nullptr;

void door_with_art() {
    SB.PROGB = "TESTDOOR";
    SB.PROGNAME = "Test Door";
    SB.PROGVER = "1.0";
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    // In code page 437 these bytes are ╔═╗☺. A UTF-8 caller must get the same characters
    // converted, a CP437 caller the bytes as they are.
    SB.OUTLINE = "Art: \xC9\xCD\xBB\x01";
    OUT_PUT();
    QCALLERTERM(seen.columns, seen.rows, seen.charset);
    // Read after the first output, so it covers the whole start-up, with any wait for the
    // terminal's answers.
    seen.asked_at = running->elapsed();
    SB.OUTLINE = "Key: ";
    GET_KEY();
    seen.answer = SB.ANSWER;
    EXITG();
}

// Asks for the cursor position; a terminal answers with ESC [ row ; column R.
const std::string Question = "\x1b[6n";

// The caller's terminal answers the three position questions as given, and
// types a key between two answers.
testsupport::Step answer_with(std::string answers) {
    // Writes all the answers in one go once the questions are out, so the door has to sort a typed
    // key from the answers around it.
    return testsupport::answer([answers = std::move(answers)](Session& s) {
        const std::string& out = s.caller_output();
        std::size_t asked = 0;
        for (std::size_t at = out.find(Question); at != std::string::npos; at = out.find(Question, at + 1)) ++asked;
        ASSERT_EQ(asked, 3u) << "three questions before the first screen";
        ASSERT_EQ(::write(s.caller_fd(), answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    });
}

// In the answers, the second position tells the character set: the probe's two bytes C3 A2 are one
// character in UTF-8, moving the cursor from column 1 to 2, but two in CP437, moving it to 3. The
// third gives the size, so 50;132 means 50 rows and 132 columns.
struct Case {
    const char* name;
    const char* setting;  // KESTREL_CHARSET; nullptr: unset
    const char* option;   // --charset; nullptr: not given
    char graphics;
    std::vector<testsupport::Step> answers;
    std::string art;  // as the caller receives it
    const char* charset;
    int16_t columns, rows;
    bool probed;
};

TEST(CallerTerminal, CharsetAndSizeAtStartUp) {
    const std::string cp437_art = "Art: \xC9\xCD\xBB\x01";
    // clang-format off
    const std::vector<Case> cases = {
        {"a UTF-8 terminal's answer", nullptr, nullptr, 'Y', {answer_with("\x1b[3;1R" "k\x1b[3;2R\x1b[50;132R")},
         "Art: ╔═╗☺", "UTF-8", 132, 50, true},
        {"a CP437 terminal's answer", nullptr, nullptr, 'Y', {answer_with("\x1b[3;1R\x1b[3;3R\x1b[25;80R" "k")}, cp437_art,
         "CP437", 80, 25, true},
        {"no answer", nullptr, nullptr, 'Y', {testsupport::pass(2), testsupport::type("k")}, cp437_art, "CP437", 0, 0, true},
        {"a caller without ANSI is not asked", nullptr, nullptr, 'N', {testsupport::type("k")}, cp437_art, "CP437", 0, 0,
         false},
        {"the setting utf8", "utf8", nullptr, 'Y', {testsupport::type("k")}, "Art: ╔═╗☺", "UTF-8", 0, 0, false},
        {"the setting cp437", "CP437", nullptr, 'Y', {testsupport::type("k")}, cp437_art, "CP437", 0, 0, false},
        {"--charset wins over the setting", "cp437", "utf8", 'Y', {testsupport::type("k")}, "Art: ╔═╗☺", "UTF-8", 0,
         0, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        if (c.setting) {
            setenv("KESTREL_CHARSET", c.setting, 1);
        } else {
            // A value left by the case before, or by the shell that runs the tests, would
            // otherwise decide the character set.
            unsetenv("KESTREL_CHARSET");
        }
        dropfiles::Caller caller;
        caller.graphics = c.graphics;
        auto cfg = testsupport::setup_bbs(dir, caller);
        seen = Seen{};
        Session s;
        running = &s;
        std::vector<testsupport::Step> script = c.answers;
        script.push_back(testsupport::expect("Key: "));
        std::vector<std::string> args = {cfg};
        if (c.option) args.insert(args.end(), {"--charset", c.option});
        EXPECT_EQ(s.run(door_with_art, args, script), exit_status::Normal) << c.name;
        running = nullptr;
        const std::string& out = s.caller_output();
        EXPECT_NE(out.find(c.art + "\r\n"), std::string::npos) << c.name << ": " << out;
        // These two bytes are sent only by the probe; the art holds them in neither character set.
        EXPECT_EQ(out.find("\xC3\xA2") != std::string::npos, c.probed) << c.name;
        if (c.probed) {
            // Cursor back to the saved place, then the line erased from there.
            EXPECT_NE(out.find("\x1b[u\x1b[K"), std::string::npos) << c.name << ": what was drawn is erased";
        }
        EXPECT_EQ(seen.charset, c.charset) << c.name;
        EXPECT_EQ(seen.columns, c.columns) << c.name;
        EXPECT_EQ(seen.rows, c.rows) << c.name;
        EXPECT_EQ(seen.answer, "K") << c.name << ": the answers are never keys, what was typed is";
        // Matters most for the terminal that never answers: the door must give up on it within
        // this time.
        EXPECT_LE(seen.asked_at, 1.5) << c.name;
    }
    unsetenv("KESTREL_CHARSET");
}

// The script is empty because the door is refused inside INITIALIZE and never gets to its prompt.
TEST(CallerTerminal, AnUnknownSettingRefusesStartUp) {
    testsupport::ScratchDir dir;
    setenv("KESTREL_CHARSET", "latin1", 1);
    auto cfg = testsupport::setup_bbs(dir, dropfiles::Caller{});
    Session s;
    running = &s;
    EXPECT_EQ(s.run(door_with_art, {cfg}, {}), exit_status::StartupRefused);
    running = nullptr;
    unsetenv("KESTREL_CHARSET");
}

}  // namespace
