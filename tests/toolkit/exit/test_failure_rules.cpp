// The toolkit's failure rules, every code (with and without an armed
// ERRMODE) at every site: the report lines, the retries and the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failure_sites.h"
#include "core/state.h"
#include "exit/exit_state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "support/case_name.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using detail::Site;
using testsupport::Session;

namespace {

// Handed to tk_step as the failure's place. The expected report and log texts spell out 4242
// themselves, so they must change along with it.
constexpr int16_t Location = 4242;
// Put in OUTLINE ahead of each failure, so that a report without a first line of its own can be
// recognised by showing this text unchanged.
const std::string Before = "(the line before)";

struct Outcome {
    bool passes;       // the step is passed over, no report
    const char* line;  // the report's first line; nullptr: OUTLINE as it was
    int tries;         // runs of the failing step
    // Measured on the session's clock, so it spans the gaps between tries: one fewer than the
    // tries, and 0 for a single try.
    double between;    // seconds from the first try to the last
    bool bare;         // no farewell
};

// The line and the farewell flag mean nothing here, as the test moves on to the next site before
// it looks at them.
constexpr Outcome Passed{true, nullptr, 1, 0, false};
constexpr Outcome report(const char* line, bool bare = false) { return {false, line, 1, 0, bare}; }

struct CodeCase {
    const char* name;
    int16_t code;
    // The same code can end differently under another mode: 53 is passed over only when a missing
    // file is expected, and 63 and 70 are retried only with locks armed. 24 is retried with locks
    // armed or with the mode off.
    int16_t errmode;
    Outcome elsewhere;
    // Differs from the other outcome only for code 57, which is reported at once elsewhere but
    // tried 75 times here: 74 gaps of 0.3 seconds, or 22.2 seconds in all.
    Outcome at_serial;  // at OUT.PUT, OUT.NCR, IN.PUT, CHK.KEY, PRINT.MSG, CK.BACKSP
};

constexpr CodeCase same(const char* name, int16_t code, int16_t errmode, Outcome o) {
    return {name, code, errmode, o, o};
}

// 75 tries leave 74 gaps of 0.1 seconds, hence 7.4. The lock case below allows one more try: 76
// tries, 75 gaps, 7.5 seconds.
const Outcome TimedOut{false, "DP01: Device Timed out - Comm Port CD, DSR, or CTS", 75, 7.4, true};
const Outcome LockGivenUp{false, "DP23: File Lock Error ", 76, 7.5, false};

// clang-format off
const CodeCase codes[] = {
    same("device time-out", 24, errmode::Off, TimedOut),
    same("device time-out with locks armed", 24, errmode::LocksRetried, TimedOut),
    same("file not found", 53, errmode::Off, report("DP02: File not found")),
    same("file not found where expected", 53, errmode::MissingFileExpected, Passed),
    same("file not found with locks armed", 53, errmode::LocksRetried, report("DP02: File not found")),
    same("bad file mode", 54, errmode::Off, report("DP03: Bad file mode or file not open")),
    {"device i/o error", 57, errmode::Off, report(nullptr, true),
     {false, "DP04: Comm Port I/O Error", 75, 74 * 0.3, true}},
    same("disk full", 61, errmode::Off, report("DP05: Disk is full !")),
    same("past end of file", 62, errmode::Off, report("DP06: Input past end of file")),
    same("bad record number", 63, errmode::Off, report(nullptr)),
    same("bad record number with locks armed", 63, errmode::LocksRetried, LockGivenUp),
    same("bad file name", 64, errmode::Off, report("DP07: Bad file name specified")),
    same("device unavailable", 68, errmode::Off, report("DP08: Device unavailable", true)),
    same("buffer overflow", 69, errmode::Off, report("DP09: Communications buffer overflow", true)),
    same("permission denied", 70, errmode::Off, report(nullptr)),
    same("permission denied with locks armed", 70, errmode::LocksRetried, LockGivenUp),
    same("permission denied with a missing file expected", 70, errmode::MissingFileExpected, report(nullptr)),
    same("path/file access", 75, errmode::Off, report("DP10: Path/File access error")),
    same("path not found", 76, errmode::Off, report("DP11: Path not found")),
    same("first program fault", 1, errmode::Off, report(nullptr, true)),
    same("illegal function call", 5, errmode::Off, report(nullptr, true)),
    same("overflow", 6, errmode::Off, report(nullptr, true)),
    same("type mismatch", 13, errmode::Off, report(nullptr, true)),
    same("last program fault", 23, errmode::Off, report(nullptr, true)),
    same("field overflow", 50, errmode::Off, report(nullptr)),
    same("invalid port", 255, errmode::Off, report(nullptr)),
    same("unknown code", 99, errmode::Off, report(nullptr)),
};
// clang-format on

struct SiteCase {
    const char* name;
    Site site;
    // Adds the DP12 line to the report, ahead of the site's own lines.
    bool startup;
    bool serial;
    // Not the same as a start-up site: OUT.PUT is reported locally as well, though it runs after
    // start-up.
    bool local;  // report on the local screen only, end through EXITNOMSG
    std::vector<std::string> lines;
};

// Closes the report for sites that have no text of their own. It must be defined above the table,
// which copies it during initialisation.
const std::string Unknown = "DP22: Unknown ...";
// clang-format off
const std::vector<SiteCase> sites = {
    {"configuration file", Site::ConfigFile, true, false, true, {"DP13: Error in (.CFG) file."}},
    {"PCBOARD.SYS", Site::PcboardSys, true, false, true, {"DP16: Error in PCBOARD.SYS file."}},
    {"PCBOARD.DAT", Site::PcboardDat, true, false, true, {"DP14: Error in PCBOARD.DAT file."}},
    {"serial port", Site::SerialPort, true, false, true, {"DP15: Error in COM port opening sequences."}},
    {"USERS", Site::Users, true, false, true, {"DP17: Error in USERS file."}},
    {"ENDMON", Site::Endmon, true, false, true, {"DP18: Error in ENDMON file."}},
    {"node-in-use file", Site::NodeFile, true, false, true, {"DP19: Error in (TESTDOOR.NET) file."}},
    {"other start-up step", Site::StartupOther, true, false, true, {Unknown}},
    {"OUT.PUT", Site::OutPut, false, true, true,
     {"DP20: I/O error in OUT.PUT sub", "DP20: Make sure (.CFG) has the correct paths to your",
      "DP20: BBS system files IE PCBOARD.SYS!"}},
    {"OUT.NCR", Site::OutNcr, false, true, false, {Unknown}},
    {"IN.PUT", Site::InPut, false, true, false, {Unknown}},
    {"CHK.KEY", Site::ChkKey, false, true, false, {Unknown}},
    {"PRINT.MSG", Site::PrintMsg, false, true, false, {Unknown}},
    {"CK.BACKSP", Site::CkBacksp, false, true, false, {Unknown}},
    {"HIGH.SCORE", Site::HighScore, false, false, false, {"DP21: Error in HIGH SCORE subroutine"}},
    {"any other procedure", Site::Other, false, false, false, {Unknown}},
};
// clang-format on

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // An empty line is kept as an empty string, which the report needs for its blank line; text
    // after the last line end is dropped. "a\r\n\r\nb" gives "a" and "".
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FailureRules : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FailureRules, ReportRetriesAndWayOutAtEverySite) {
    const CodeCase& c = GetParam();
    for (const SiteCase& at : sites) {
        SCOPED_TRACE(at.name);
        const Outcome& want = at.serial ? c.at_serial : c.elsewhere;
        testsupport::ScratchDir dir;
        // Outlives the session declared after it, which writes here through the pointer set below.
        std::string console;
        detail::io_config().console_copy = &console;
        Session s;
        s.begin_terminal();
        // These are globals that the previous site's failure has changed; a passed-over step, for
        // one, leaves ERRMODE at MissingFileSeen. Each site must therefore start from fresh
        // values.
        SB.ERRMODE = c.errmode;
        SB.ERRCOUNT = 0;
        SB.OUTLINE = Before;
        std::vector<double> tries;
        // Starts as true so that a false afterwards can only have come from tk_step. When the
        // failure ends the door, the assignment is never reached.
        bool done = true;
        testing::internal::CaptureStderr();
        int status = s.run_block([&] {
            done = detail::tk_step(at.site, Location, [&] {
                tries.push_back(s.clock().now());
                raise_failure(c.code, "what failed");
            });
        });
        testing::internal::GetCapturedStderr();
        detail::io_config().console_copy = nullptr;

        // Must stop the test on a mismatch: with no tries recorded, back() and front() below would
        // be undefined.
        ASSERT_EQ(static_cast<int>(tries.size()), want.tries);
        EXPECT_NEAR(tries.back() - tries.front(), want.between, 0.05);
        const std::string shown = testsupport::strip_ansi(console);
        if (want.passes) {
            // The block ran to its end, so there is no exit status; a reported failure gives one
            // instead.
            EXPECT_EQ(status, -1);
            EXPECT_FALSE(done);
            // The mode changes from expected to seen, which is how the code after the step can
            // tell that the file was missing. OUTLINE is emptied rather than left as it was.
            EXPECT_EQ(SB.ERRMODE, errmode::MissingFileSeen);
            EXPECT_EQ(SB.OUTLINE, "");
            EXPECT_EQ(detail::exit_state.ERRCODE, 0) << "nothing left pending";
            EXPECT_EQ(count(shown, "Please notify"), 0);
            continue;
        }
        EXPECT_EQ(status, exit_status::Failure);
        // The order matters, as the lines are compared one by one from the line just before
        // "Please notify".
        std::vector<std::string> report = {want.line ? want.line : Before,
                                           "Please notify SysOp: Pgm failure in Test Door",
                                           "Error  " + std::to_string(c.code) + " in line  4242",
                                           "",
                                           "TYPE KESTREL.ERR to see all logged errors.",
                                           "Possible cause(s) ...."};
        if (at.startup) report.push_back("DP12: Initialization Error in INITIALIZE SUB");
        report.insert(report.end(), at.lines.begin(), at.lines.end());

        // The search below has no bound of its own and relies on the report being there.
        ASSERT_EQ(count(shown, "Please notify"), 1) << shown;
        const auto lines = lines_of(shown);
        // Ends on the line before "Please notify", so that the report's first line is compared
        // too: with the notice at index 3, this stops at 2.
        std::size_t first = 0;
        while (lines[first + 1].rfind("Please notify", 0) != 0) ++first;
        ASSERT_LE(first + report.size(), lines.size()) << shown;
        for (std::size_t i = 0; i < report.size(); ++i) EXPECT_EQ(lines[first + i], report[i]) << shown;
        // Catches a second cause line, such as DP22 following a site's own text. If the report is
        // the last thing shown, there is nothing to check.
        if (first + report.size() < lines.size()) {
            EXPECT_NE(lines[first + report.size()].rfind("DP", 0), 0u) << "a report line too many\n" << shown;
        }

        // The console must hold the report at every site, while the caller's side may have it only
        // where the report is not local.
        const bool on_line = s.caller_text().find("Please notify") != std::string::npos;
        EXPECT_EQ(on_line, !at.local) << "the report reaches the caller";
        // Either reason is enough to drop the farewell: file not found normally has one, but not
        // at the configuration file, where the report is local.
        const bool farewell = shown.find("Thank you for using") != std::string::npos;
        EXPECT_EQ(farewell, !(want.bare || at.local)) << "EXITG for a farewell, EXITNOMSG without";
        // Expected at every site, local ones included. Each site has its own scratch directory, so
        // the line must be the first in the log.
        const std::string logged = "Test Door KESTRL33 Sub Error  " + std::to_string(c.code) + " At Line  4242 ON ";
        EXPECT_EQ(dir.read("KESTREL.ERR").rfind(logged, 0), 0u);
    }
}

// Makes one test per code, with the sites looped over inside it, so a failed ASSERT at one site
// skips that code's remaining sites.
INSTANTIATE_TEST_SUITE_P(Exit, FailureRules, ::testing::ValuesIn(codes), testsupport::case_name<CodeCase>);

}  // namespace
