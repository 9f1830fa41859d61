/*
 * Runs short batch lines through platform::run_batch and through RUN_BATCH, with real programs
 * that read from and write to a caller's line, then checks the status, the line's output and the
 * files left behind. Batch hands the line over in a BatchContext and reads a BatchResult. RunBatch
 * works on a session, where environment variables name the programs and a failure arrives as a
 * thrown Failure. Batch lines and direct system calls use relative names, so both fixtures depend
 * on their ScratchDir being the current directory.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "platform/batch.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "support/line_pair.h"

using namespace kestrel;
using testsupport::ScratchDir;

namespace {

using testsupport::OpenLine;

class Batch : public ::testing::Test {
protected:
    platform::BatchResult run(const std::vector<std::string>& lines) {
        platform::BatchContext ctx;
        // The context only points at the fixture's line, and with no program lookup set the names
        // in the batch run as they are written.
        ctx.relay.line = &line.serial;
        return platform::run_batch(lines, ctx);
    }
    ScratchDir dir;
    OpenLine line;
};

TEST_F(Batch, ProgramsRunOnTheLineAndGiveTheirStatus) {
    dir.write("OLD.LOG", "old");
    dir.write("ECHO.SH", "read word; echo \"got $word\"; exit 3\n");
    // The word is on the line before the batch starts, so the script's read finds it waiting; 6
    // counts the five letters and the newline.
    ASSERT_EQ(::write(line.far, "hello\n", 6), 6);
    auto result = run({"ECHO OFF", "IF EXIST OLD.LOG DEL OLD.LOG", "sh ECHO.SH"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(line.drain(), "got hello\n");
    EXPECT_FALSE(dir.exists("OLD.LOG"));
    // The flag belongs to the open file description, which a child shares, so a change made for
    // the program's sake would last after it ended.
    EXPECT_TRUE(fcntl(line.near, F_GETFL) & O_NONBLOCK) << "the door's line stays non-blocking";
}

TEST_F(Batch, Commands) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool a_left;     // A, present before, still there
        bool made_left;  // MADE created
    };
    const Case cases[] = {
        {"if exist deletes", {"IF EXIST A DEL A"}, false, false},
        {"if exist of a missing file does nothing", {"IF EXIST NONE DEL A"}, true, false},
        {"if not exist runs when missing", {"if not exist NONE touch MADE"}, true, true},
        {"if not exist skips when present", {"IF NOT EXIST A touch MADE"}, true, false},
        {"erase and lower case", {"erase A", "@touch MADE"}, false, true},
        {"del of a missing file goes on", {"DEL NONE", "touch MADE"}, true, true},
        {"rem and echo do nothing", {"@ECHO OFF", "REM touch MADE", "ECHO touch MADE", ""}, true, false},
        {"unknown condition does nothing", {"IF ERRORLEVEL 1 DEL A"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so each begins by putting A back and removing the MADE an
        // earlier case may have left.
        dir.write("A", "a");
        ::unlink("MADE");
        // A batch counts as started even when no line of it names a program, as in the case of REM
        // and ECHO.
        EXPECT_TRUE(run(c.lines).started);
        EXPECT_EQ(dir.exists("A"), c.a_left);
        EXPECT_EQ(dir.exists("MADE"), c.made_left);
    }
}

TEST_F(Batch, ProgramThatCannotStartStopsTheBatch) {
    auto result = run({"ECHO OFF", "no-such-program-kestrel R /D OFFLINE1.LOG", "touch AFTER"});
    EXPECT_FALSE(result.started);
    // Just the first word of the failing line is reported, without its arguments.
    EXPECT_EQ(result.program, "no-such-program-kestrel");
    EXPECT_FALSE(dir.exists("AFTER"));
}

TEST_F(Batch, ProgramLookupReplacesTheName) {
    platform::BatchContext ctx;
    ctx.relay.line = &line.serial;
    // The words returned take the place of the name and the line's own arguments follow: DSZ
    // becomes echo dsz:, so the line carries "dsz: handshake both z sz CAT.ZIP". An empty list
    // means there is no such program.
    ctx.program = [](const std::string& name) -> std::vector<std::string> {
        if (name == "DSZ") return {"echo", "dsz:"};
        return {};
    };
    auto result = platform::run_batch({"DSZ handshake both z sz CAT.ZIP"}, ctx);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(line.drain(), "dsz: handshake both z sz CAT.ZIP\n");
    result = platform::run_batch({"LYNX S /D /S /H CAT.ZIP"}, ctx);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.program, "LYNX");
}

// RUN_BATCH, the toolkit's procedure for it, on the session's line.
class RunBatch : public ::testing::Test {
protected:
    void SetUp() override {
        // A setting inherited from the shell would change which program runs, so both are cleared
        // before each test and again after it.
        unsetenv("KESTREL_DSZ");
        unsetenv("KESTREL_LYNX");
        s.begin_terminal();
    }
    void TearDown() override {
        unsetenv("KESTREL_DSZ");
        unsetenv("KESTREL_LYNX");
    }
    // Gives the code of the Failure thrown, or 0 when RUN_BATCH returns, whatever status the batch
    // ended with.
    int16_t failure_of(const std::string& batch, const std::vector<std::string>& lines) {
        try {
            RUN_BATCH(batch, lines);
        } catch (const Failure& f) {
            return f.code;
        }
        return 0;
    }
    ScratchDir dir;
    testsupport::Session s;
};

TEST_F(RunBatch, DszRunsTheSettingAfterThePendingOutput) {
    dir.write("ARGS.SH", "echo \"args:$*\"\n");
    // The setting is two words, a program and its first argument, and the batch line's arguments
    // are added behind them.
    std::string setting = "sh " + dir.path() + "/ARGS.SH";
    setenv("KESTREL_DSZ", setting.c_str(), 1);
    SB.OUTLINE = "Start you download now";
    OUT_PUT();
    EXPECT_EQ(RUN_BATCH("SEND1.BAT", {"ECHO OFF", "dsz handshake both pB4096 z sz CAT.ZIP"}).status, 0);
    std::string out = s.take_output();
    auto start = out.find("Start you download now\r\n");
    auto args = out.find("args:handshake both pB4096 z sz CAT.ZIP\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(args, std::string::npos);
    EXPECT_LT(start, args);
}

TEST_F(RunBatch, DszWithoutSettingIsTheAdapter) {
    // A status coming back, rather than a Failure, shows that a program was found and ran.
    EXPECT_EQ(RUN_BATCH("BAD.BAT", {"DSZ handshake both nothing-to-do"}).status, 2)
        << "kestrel-dsz beside the program refuses an unknown form";
}

TEST_F(RunBatch, Failures) {
    const std::vector<std::string> lynx = {"ECHO OFF", "LYNX S /D /S /H CAT.ZIP"};
    EXPECT_EQ(failure_of("LYNX.BAT", lynx), fail::IllegalFunctionCall) << "no LYNX without KESTREL_LYNX";
    setenv("KESTREL_LYNX", "no-such-program-kestrel", 1);
    EXPECT_EQ(failure_of("LYNX.BAT", lynx), fail::IllegalFunctionCall);
    // The true program ignores its arguments and exits with 0, so the same batch now goes through.
    setenv("KESTREL_LYNX", "true", 1);
    EXPECT_EQ(failure_of("LYNX.BAT", lynx), 0);
    // A directory already holds the batch's name, so this fails although KESTREL_LYNX still names
    // a program that runs.
    ASSERT_EQ(::mkdir("DIR.BAT", 0700), 0);
    EXPECT_EQ(failure_of("DIR.BAT", lynx), fail::IllegalFunctionCall) << "no batch file can be written";
}

TEST(RunBatchLocal, NoLineIsATransferFailure) {
    ScratchDir dir;
    testsupport::Session s(false);
    s.begin_terminal();
    try {
        RUN_BATCH("SEND1.BAT", {"ECHO OFF", "touch MADE"});
        ADD_FAILURE() << "ran without a caller line";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, fail::IllegalFunctionCall);
    }
    // The batch would have created MADE, so its absence shows that the failure came before any
    // line was run.
    EXPECT_FALSE(dir.exists("MADE"));
}

}  // namespace
