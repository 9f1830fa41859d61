// Every way a door ends, on single- and multi-node systems: a failure in the
// door, in the write-back, the ENDMON file, the node-in-use file or the error
// log, and hang-ups. Each is reported once, logged once, ends with the right
// exit status and leaves no node-in-use file behind.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "dropfiles/dropfiles.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using testsupport::expect;
using testsupport::Session;

namespace {

// The test puts one of these in run_state before it starts the session; door_at_fault and
// door_handler read it there to choose what to break and when. A new value needs its own branch in
// door_at_fault and a row in the table, since a value that matches no branch simply runs through
// to EXITG like None.
enum class Fault {
    None,
    DoorFailure,
    ToolkitFailure,
    WriteBack,
    DoorFailureAndWriteBack,
    ToolkitFailureAndWriteBack,
    Endmon,
    NodeFile,
    ErrorLog,
    HangUp,
    DoorFailureThenHangUp,
    HangUpDuringDoorReport,
    SysopEndsDuringRetry,
};

struct Run {
    Fault fault = Fault::None;
    Session* session = nullptr;
};
// This is how the chosen fault reaches the door, because neither door_at_fault nor door_handler
// takes it as a parameter. The session pointer refers to a local of the test loop, so it holds
// good only while that session runs.
Run run_state;

// door_step takes this as the failure's location, and DoorLine spells out the same 1100 as text,
// so the two must change together.
constexpr int16_t FloorStep = 1100;

// Puts a directory where the file was, so that opening the name as a file fails with 75. Merely
// deleting the file would give 53 on a read, and a write could just create it again.
void break_file(const char* name) {
    std::filesystem::remove(name);
    std::filesystem::create_directory(name);
}

// A door handler as a door writes one: report, hand the failure over, leave.
Resume door_handler(int16_t code, int16_t location) {
    if (run_state.fault == Fault::HangUpDuringDoorReport) {
        // The caller is gone before the report: the next look at the carrier ends the door.
        ::shutdown(run_state.session->caller_fd(), SHUT_RDWR);
        detail::line().recheck();
        CHK_CARR();
    }
    SB.OUTLINE = "File not found";
    OUT_PUT();
    // The test counts "Please notify SysOp: Pgm failure in", which both this line and the
    // toolkit's own report contain. That is why a door failure followed by one at write-back
    // counts as two reports.
    SB.OUTLINE = "Please notify SysOp: Pgm failure in Main Module of " + SB.PROGNAME;
    OUT_PUT();
    SB.OUTLINE = "Error # " + std::to_string(code) + " in line " + std::to_string(location);
    OUT_PUT();
    // Only the code is handed over here. The location is not, yet the logged line must still say
    // 1100.
    SB.ERRMODE = code;
    SB.ERRCOUNT = -1;
    // The three report lines are already out, so this row still expects one report and status 1,
    // with "Carrier Lost" shown as well. The shutdown cuts both directions but leaves the
    // descriptor open for the session that owns it.
    if (run_state.fault == Fault::DoorFailureThenHangUp) ::shutdown(run_state.session->caller_fd(), SHUT_RDWR);
    EXITG();
}

// Start-up has to succeed in every row, so the files are broken only after INITIALIZE and the
// damage is first met on the way out.
void door_at_fault() {
    SB.PROGB = "TESTDOOR.";
    SB.PROGNAME = "Test Door";
    SB.PROGVER = "1.0";
    SB.NODELOCK = 0;
    set_door_failure_handler(door_handler);
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    const Fault f = run_state.fault;
    // This comes before the steps that fail further down, because those leave through the exit and
    // never come back here. In the combined rows the first failure is thus logged ahead of the
    // write-back's.
    if (f == Fault::WriteBack || f == Fault::DoorFailureAndWriteBack || f == Fault::ToolkitFailureAndWriteBack)
        break_file("pcb/PCBOARD.SYS");
    if (f == Fault::Endmon) break_file("pcb/ENDMON");
    // On a single node there is no such file; remove then just returns false and the door ends
    // normally.
    if (f == Fault::NodeFile) std::filesystem::remove("TESTDOOR.NET");
    if (f == Fault::ErrorLog) break_file("KESTREL.ERR");
    // The script waits for this prompt before it hangs up, so the carrier is lost while IN_PUT is
    // waiting for the caller.
    if (f == Fault::HangUp) {
        SB.OUTLINE = "Name a colour: ";
        IN_PUT();
    }
    if (f == Fault::ToolkitFailure || f == Fault::ToolkitFailureAndWriteBack)
        detail::tk_step(detail::Site::Other, 4242, [] { channels::open_input(5, "NOSUCH.FIL"); });
    if (f == Fault::SysopEndsDuringRetry) {
        // F8 pressed while a lock conflict is retried: the failure still pending is logged.
        detail::push_local_key(std::string("\0\x42", 2));
        // Arms the retry: without it, code 70 would be reported at once. The step fails on every
        // run, so the key ends the wait, and the row expects a log line but no report.
        SB.ERRMODE = errmode::LocksRetried;
        SB.ERRCOUNT = 0;
        detail::tk_step(detail::Site::Other, 4242, [] { raise_failure(fail::PermissionDenied); });
    }
    // ErrorLog belongs here too, since something must fail before there is a line to log.
    if (f == Fault::DoorFailure || f == Fault::DoorFailureAndWriteBack || f == Fault::ErrorLog ||
        f == Fault::DoorFailureThenHangUp || f == Fault::HangUpDuringDoorReport)
        door_step(FloorStep, [] { channels::open_input(5, "F1"); });
    EXITG();
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The text sought
// must not be empty, or the search would never move on.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct Outcome {
    int status;
    int reports;
    int farewells;
    // Each text is only the start of a line; what follows "ON " is not compared.
    std::vector<std::string> log;  // texts the error log's lines hold, in order
};

struct Row {
    const char* name;
    Fault fault;
    bool from_monitor;
    Outcome single, multi;
};

// "Main Module" marks a failure of the door's own, "KESTRL33 Sub" one in the toolkit. These
// strings must stay above the table, which copies them while the file's globals are initialised in
// order.
const std::string DoorLine = "Test Door Main Module Error  53 At Line  1100 ON ";
const std::string WriteBackLine = "Test Door KESTRL33 Sub Error  75 At Line  5200 ON ";
const std::string ToolkitLine = "Test Door KESTRL33 Sub Error  53 At Line  4242 ON ";

// clang-format off
const Row rows[] = {
    {"normal end", Fault::None, false, {0, 0, 1, {}}, {0, 0, 1, {}}},
    {"door failure", Fault::DoorFailure, false, {1, 1, 1, {DoorLine}}, {1, 1, 1, {DoorLine}}},
    {"toolkit failure", Fault::ToolkitFailure, false, {1, 1, 1, {ToolkitLine}}, {1, 1, 1, {ToolkitLine}}},
    {"failure at write-back", Fault::WriteBack, false, {1, 1, 1, {WriteBackLine}}, {1, 1, 1, {WriteBackLine}}},
    {"door failure, then one at write-back", Fault::DoorFailureAndWriteBack, false,
     {1, 2, 1, {DoorLine, WriteBackLine}}, {1, 2, 1, {DoorLine, WriteBackLine}}},
    {"toolkit failure, then one at write-back", Fault::ToolkitFailureAndWriteBack, false,
     {1, 2, 1, {ToolkitLine, WriteBackLine}}, {1, 2, 1, {ToolkitLine, WriteBackLine}}},
    {"ENDMON not writable", Fault::Endmon, true, {1, 1, 1, {"Test Door KESTRL33 Sub Error  75 At Line  5210 ON "}},
     {1, 1, 1, {"Test Door KESTRL33 Sub Error  75 At Line  5210 ON "}}},
    // Only a multi-node system keeps the node-in-use file.
    {"node-in-use file already gone", Fault::NodeFile, false, {0, 0, 1, {}},
     {1, 1, 1, {"Test Door KESTRL33 Sub Error  53 At Line  5220 ON "}}},
    {"error log not writable", Fault::ErrorLog, false, {1, 1, 1, {}}, {1, 1, 1, {}}},
    {"hang-up", Fault::HangUp, false, {2, 0, 0, {}}, {2, 0, 0, {}}},
    {"door failure, then a hang-up", Fault::DoorFailureThenHangUp, false, {1, 1, 1, {DoorLine}},
     {1, 1, 1, {DoorLine}}},
    {"a hang-up cuts the door's report short", Fault::HangUpDuringDoorReport, false, {1, 0, 0, {DoorLine}},
     {1, 0, 0, {DoorLine}}},
    {"sysop ends the door during a retry", Fault::SysopEndsDuringRetry, false,
     {1, 0, 1, {"Test Door KESTRL33 Sub Error  70 At Line  4242 ON "}},
     {1, 0, 1, {"Test Door KESTRL33 Sub Error  70 At Line  4242 ON "}}},
};
// clang-format on

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FailurePoints : public ::testing::TestWithParam<Row> {};

TEST_P(FailurePoints, OneReportOneLogLineNoNodeFileLeft) {
    const Row& row = GetParam();
    for (bool network : {false, true}) {
        const Outcome& want = network ? row.multi : row.single;
        const std::string where = std::string(row.name) + (network ? ", multi-node" : ", single node");
        // Declared before the session so that it is destroyed after it, and made anew on each pass
        // so that no log or node file carries over.
        testsupport::ScratchDir dir;
        dropfiles::Caller caller;
        caller.full_name = "JOHN SMITH";
        caller.node = 3;
        caller.network = network;
        auto cfg = testsupport::setup_bbs(dir, caller);
        if (row.from_monitor)
            dir.write("pcb/ENDMON", "HUBMON.\r\n12-20-2026\r\n 1800 \r\npass\r\nAl\r\nIas\r\n 0 \r\n");

        std::string console;
        // The toolkit keeps a pointer to this local string, so it is reset after the run, before
        // the string goes out of scope.
        detail::io_config().console_copy = &console;
        Session s;
        run_state = {row.fault, &s};
        testing::internal::CaptureStderr();
        std::vector<testsupport::Step> script;
        if (row.fault == Fault::HangUp) script = {expect("Name a colour: "), testsupport::hang_up()};
        int status = s.run(door_at_fault, {cfg}, script);
        std::string error_output = testing::internal::GetCapturedStderr();
        detail::io_config().console_copy = nullptr;

        EXPECT_EQ(status, want.status) << where;
        EXPECT_EQ(count(console, "Please notify SysOp: Pgm failure in"), want.reports) << where;
        EXPECT_EQ(count(console, "Thank you for using"), want.farewells) << where;
        // All three hang-ups show this once, but only the plain one ends with status 2. With a
        // door failure pending, the status stays 1.
        EXPECT_EQ(count(console, "Carrier Lost"), row.fault == Fault::HangUp ||
                                                          row.fault == Fault::DoorFailureThenHangUp ||
                                                          row.fault == Fault::HangUpDuringDoorReport
                                                      ? 1
                                                      : 0)
            << where;
        EXPECT_FALSE(dir.exists("TESTDOOR.NET")) << where;

        std::vector<std::string> log;
        // In the ErrorLog row this name is a directory, so it is not read and the list stays
        // empty, as that row expects.
        if (row.fault != Fault::ErrorLog) {
            const std::string text = dir.read("KESTREL.ERR");
            // Text after the last line end is dropped, so a log line that was not finished with CR
            // LF makes the count below fail.
            for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
                log.push_back(text.substr(at, end - at));
        }
        // Stops the test on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(log.size(), want.log.size()) << where;
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_EQ(log[i].rfind(want.log[i], 0), 0u) << where << ": " << log[i];

        if (row.fault == Fault::ErrorLog) {
            // The line that could not be logged goes to standard error, with
            // the door's name and node.
            EXPECT_EQ(count(error_output, "Test Door on node 3: " + DoorLine), 1) << where << ": " << error_output;
            EXPECT_NE(error_output.find("KESTREL.ERR could not be written"), std::string::npos) << where;
        }
    }
}

std::string row_name(const ::testing::TestParamInfo<Row>& param) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores in a test name, so "hang-up" becomes
    // "hangup". Names must still differ once stripped, as duplicates are refused. The cast is
    // needed because isalnum is undefined for negative char values.
    for (const char* c = param.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Exit, FailurePoints, ::testing::ValuesIn(rows), row_name);

}  // namespace
