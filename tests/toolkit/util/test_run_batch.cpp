// RUN_BATCH on a session's line: the batch file, the programs' private
// directory, the files given to them and taken from them, the bounds of a
// transfer and what the console shows.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "supervision/supervision_state.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using detail::supervision_state;
using testsupport::ScratchDir;

namespace fs = std::filesystem;

namespace {

// lstat describes a symbolic link itself, not its target. The mask keeps the setuid, setgid and
// sticky bits, so one that survived a transfer would show. A path that can't be examined gives 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The console screen, with a newline after each row. A text that wraps onto the next row won't be
// found by a search.
std::string screen_text() {
    std::string all;
    for (int row = 1; row <= 25; ++row) {
        auto cells = detail::screen().row_text(row);
        all += std::string(cells.begin(), cells.end()) + "\n";
    }
    return all;
}

// The scratch directory stands for the door's directory, and tests run batches in it through run.
// They then look at what was left on disk, what the caller was sent (said) and what the console
// shows (screen_text).
class RunBatchFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A value in the environment of whoever starts the tests must not change their outcome.
        unsetenv("KESTREL_DSZ");
        s.begin_terminal();
        // Planted links point at this file. If its text is unchanged, nothing was written through
        // them.
        dir.write("VICTIM", "the door user's own file\r\n");
    }

    // Runs the lines; returns the failure code, 0 when it ran.
    int16_t run(const std::vector<std::string>& lines, const BatchFiles& files = {}) {
        try {
            // When a Failure is thrown the assignment doesn't happen, and got still holds the
            // previous run's result. ProgramEnd isn't turned into a code here, so the tests that
            // expect it call RUN_BATCH themselves.
            got = RUN_BATCH("RECV1.BAT", lines, files);
        } catch (const Failure& f) {
            return f.code;
        }
        return 0;
    }
    // Taking the output also empties it, so a bare call discards what came before the step under
    // test.
    std::string said() { return testsupport::strip_ansi(s.take_output()); }
    // A batch line running script (the interpreter knows no quotes): the
    // script is a door file, given to the program as a copy.
    std::string program(const std::string& script) {
        // Numbered from P1.SH in each test, which the console test relies on when it looks for the
        // command.
        std::string name = "P" + std::to_string(++scripts) + ".SH";
        dir.write(name, script + "\n");
        return "sh " + name;
    }
    // Entries of the door's directory starting with .kestrel. Tests expect none once a batch has
    // ended.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".kestrel", 0) == 0) names.push_back(e.path().filename());
        return names;
    }

    // Declared before the session, so the directory is there when the session starts and is
    // removed only after it has gone.
    ScratchDir dir;
    testsupport::Session s;
    BatchRun got;
    int scripts = 0;
};

TEST_F(RunBatchFiles, BatchFileIsANewPrivateFileWhileItRunsAndGoesAfter) {
    struct Case {
        const char* name;
        const char* plant;  // shell commands run in the door's directory first
    };
    // Each plant would mislead a plain open for writing: a FIFO without a reader blocks, a link
    // leads to VICTIM, and an old file could leave its own commands behind.
    const Case cases[] = {
        {"nothing there", "true"},
        {"a FIFO nobody opens", "mkfifo RECV1.BAT"},
        {"a symbolic link to the door user's file", "ln -s VICTIM RECV1.BAT"},
        {"an old batch file", "printf 'sh EVIL.SH\\r\\n' > RECV1.BAT"},
    };
    // The program runs in a directory of its own, so it needs the full path to look at the batch
    // file while that is in use.
    const std::string show = "stat -c %a " + dir.path() + "/RECV1.BAT; cat " + dir.path() + "/RECV1.BAT";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.plant), 0);
        said();
        const std::string line = program(show);
        ASSERT_EQ(run({"ECHO OFF", line}), 0);
        std::string out = said();
        // stat prints the mode and cat follows at once, so this single search checks both the mode
        // 600 and the whole text with its CR LF line ends.
        EXPECT_NE(out.find("600\nECHO OFF\r\n" + line + "\r\n"), std::string::npos) << out;
        // symlink_status looks at the name itself, so even a dangling link left behind would
        // count.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() + "/RECV1.BAT")));
        EXPECT_EQ(dir.read("VICTIM"), "the door user's own file\r\n");
    }
    // A directory under the batch file's name isn't replaced, and the run fails before any line is
    // carried out.
    ASSERT_EQ(::mkdir("RECV1.BAT", 0700), 0);
    EXPECT_EQ(run({"ECHO OFF"}), fail::IllegalFunctionCall) << "no batch file can be made";
}

TEST_F(RunBatchFiles, ProgramsRunInAFreshPrivateDirectory) {
    ASSERT_EQ(run({program("pwd; stat -c %a .; touch LEFT")}), 0);
    std::string out = said();
    // The newline makes this match only the door's directory itself, not one below it.
    EXPECT_EQ(out.find(dir.path() + "\n"), std::string::npos) << "not in the door's directory: " << out;
    EXPECT_NE(out.find("\n700\n"), std::string::npos) << out;
    EXPECT_FALSE(dir.exists("LEFT"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RunBatchFiles, ReceivedFileIsANewFileOfTheDoors) {
    struct Case {
        const char* name;
        const char* plant;    // in the door's directory before the transfer
        const char* receive;  // what the program does in its directory
        bool received;
    };
    // Whatever stood under the name beforehand must neither be written through nor pass for the
    // new file. A link made by the program isn't followed, or the contents of its target would be
    // taken as the order.
    const Case cases[] = {
        {"a setuid file", "true", "printf order > OFFLINE1.LOG; chmod 4777 OFFLINE1.LOG", true},
        {"in another case", "true", "printf order > offline1.log", true},
        {"over a planted link", "ln -s VICTIM OFFLINE1.LOG", "printf order > OFFLINE1.LOG", true},
        {"over a planted FIFO", "mkfifo OFFLINE1.LOG", "printf order > OFFLINE1.LOG", true},
        {"nothing received: an old order does not pass for it", "printf old > OFFLINE1.LOG", "true", false},
        {"a link received", "true", "ln -s /etc/passwd OFFLINE1.LOG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.plant), 0);
        // The files argument holds the title for the console, the file to receive, the largest
        // size in bytes and the patterns of the door's files. Zero sets no limit here: the five
        // bytes of an order still arrive.
        ASSERT_EQ(run({program(c.receive)}, {"Zmodem upload", "OFFLINE1.LOG", 0, {}}), 0);
        EXPECT_EQ(got.received, c.received);
        if (c.received) {
            // The file is owner-only whatever mode the program gave it; 4777 becomes 600.
            EXPECT_EQ(mode_of("OFFLINE1.LOG"), S_IRUSR | S_IWUSR);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("OFFLINE1.LOG")));
            EXPECT_EQ(dir.read("OFFLINE1.LOG"), "order");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status("OFFLINE1.LOG")));
        }
        EXPECT_EQ(dir.read("VICTIM"), "the door user's own file\r\n");
        ::unlink("OFFLINE1.LOG");
    }
}

TEST_F(RunBatchFiles, FilesNamedInArgumentsAreGivenAsCheckedCopies) {
    struct Case {
        const char* name;
        const char* plant;
        std::string program_sees;  // "none": not given
        std::string note;          // on the console
    };
    fs::create_directory("elsewhere");
    // The argument is always CAT.ZIP, but the program is given the name as spelled on disk.
    // ORDER1.LOG is refused through the pattern passed to the run, while KESTREL.ERR is refused
    // without being listed. A hard link has no target name to read, so that row needs the files
    // themselves compared.
    const Case cases[] = {
        {"lower case", "printf cat > cat.zip", "cat.zip:cat", ""},
        {"mixed case", "printf cat > Cat.Zip", "Cat.Zip:cat", ""},
        {"a sysop's link to a catalogue published elsewhere", "printf pub > elsewhere/C && ln -s elsewhere/C CAT.ZIP",
         "CAT.ZIP:pub", ""},
        {"readable by its owner alone", "printf cat > CAT.ZIP && chmod 600 CAT.ZIP", "none",
         "CAT.ZIP is not sent: only its owner may read it"},
        {"a link to the card log", "printf card > ORDER1.LOG && ln -s ORDER1.LOG CAT.ZIP", "none",
         "CAT.ZIP is not sent: it is the door's file ORDER1.LOG"},
        {"a hard link to the error log", "printf log > KESTREL.ERR && ln KESTREL.ERR CAT.ZIP", "none",
         "CAT.ZIP is not sent: it is the door's file KESTREL.ERR"},
        {"a FIFO", "mkfifo CAT.ZIP", "none", "CAT.ZIP is not sent: it is not a regular file"},
    };
    // Prints each argument with its contents, or none when no such file is in the program's
    // directory.
    const std::string show = program(
        "for f; do if [ -f \"$f\" ]; then printf \"%s:%s\" \"$f\" \"$(cat $f)\"; else printf none; fi; done");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.plant), 0);
        said();
        ASSERT_EQ(run({show + " CAT.ZIP"}, {"Zmodem download", "", 0, {"ORDER*.LOG"}}), 0);
        EXPECT_NE(said().find(c.program_sees), std::string::npos);
        // The reason for a refusal is looked for on the console, while the program's own output
        // went to the caller.
        if (!c.note.empty()) {
            EXPECT_NE(screen_text().find(c.note), std::string::npos) << screen_text();
        }
        // All spellings are removed, since one left over could answer for CAT.ZIP in the next
        // case.
        ASSERT_EQ(std::system("rm -f CAT.ZIP cat.zip Cat.Zip ORDER1.LOG KESTREL.ERR"), 0);
    }
}

TEST_F(RunBatchFiles, ReceivedFileOverTheLimitStopsTheTransfer) {
    const double start = platform::clock().now();
    // The program writes 200000 bytes, well past 65536, and then sleeps. The time check below
    // passes only if it is stopped during the sleep.
    ASSERT_EQ(run({program("head -c 200000 /dev/zero > OFFLINE1.LOG; sleep 60")},
                  {"Zmodem upload", "OFFLINE1.LOG", 65536, {}}),
              0);
    EXPECT_TRUE(got.too_large);
    EXPECT_FALSE(got.received);
    EXPECT_FALSE(fs::exists(fs::symlink_status("OFFLINE1.LOG")));
    EXPECT_LT(platform::clock().now() - start, 10.0) << "stopped, not left to run";
    EXPECT_NE(screen_text().find("Transfer stopped: OFFLINE1.LOG passed 65536 bytes"), std::string::npos);
}

TEST_F(RunBatchFiles, ConsoleShowsCommandProgressAndOutcome) {
    // Progress goes to standard error and ends in a bare CR, as a transfer program redraws its
    // line. It belongs on the console and must not reach the caller.
    ASSERT_EQ(run({"ECHO OFF", program("printf 'Receiving: X\\rBytes received: 10/ 20\\r' >&2")},
                  {"Zmodem upload", "", 0, {}}),
              0);
    std::string shown = screen_text();
    for (const char* text : {"Zmodem upload: sh P1.SH", "Bytes received: 10/ 20", "Transfer ended: completed"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << " in\n" << shown;
    EXPECT_EQ(said().find("Bytes received"), std::string::npos) << "the caller sees none of it";
}

// The session ends as it would at a prompt, through the normal exit path.
TEST_F(RunBatchFiles, TransfersEndWithTheSession) {
    struct Case {
        const char* name;
        std::string program;
        int status;
        std::string caller_sees;
    };
    // Without handlers the default action of SIGTERM or SIGHUP would end the test process itself.
    detail::install_signal_handling();
    // In the signal rows $PPID is the process that started the shell, which is this one acting as
    // the door. The sleep keeps the transfer going until the door stops it.
    const Case cases[] = {
        {"the caller's time is up", "sleep 60", exit_status::Normal, "Time Limit Exceeded."},
        {"SIGTERM to the door", program("kill -TERM $PPID; sleep 60"), exit_status::CarrierLost, ""},
        {"SIGHUP to the door", program("kill -HUP $PPID; sleep 60"), exit_status::CarrierLost, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its session, so the next needs a new one.
        testsupport::Session fresh;
        fresh.begin_terminal();
        supervision_state.ALLOWED = 62;
        // Stays -1 if RUN_BATCH returns normally instead of ending the program.
        int status = -1;
        const double start = platform::clock().now();
        fresh.run_block([&] {
            try {
                RUN_BATCH("SEND1.BAT", {c.program});
            } catch (const ProgramEnd& end) {
                status = end.status;
            }
        });
        EXPECT_EQ(status, c.status);
        EXPECT_LT(platform::clock().now() - start, 5.0);
        EXPECT_NE(fresh.caller_text().find(c.caller_sees), std::string::npos);
        EXPECT_FALSE(dir.exists("SEND1.BAT"));
    }
}

TEST_F(RunBatchFiles, CallerHangingUpEndsTheTransferAndTheDoor) {
    std::thread caller([this] {
        // The delay lets the transfer get under way, so the line drops while RUN_BATCH is waiting
        // on the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::shutdown(s.caller_fd(), SHUT_RDWR);
    });
    int status = -1;
    const double start = platform::clock().now();
    try {
        RUN_BATCH("SEND1.BAT", {"sleep 60"});
    } catch (const ProgramEnd& end) {
        status = end.status;
    }
    // The thread uses the session, so it must have finished before the fixture goes. A thread
    // destroyed unjoined would also terminate the process.
    caller.join();
    EXPECT_EQ(status, exit_status::CarrierLost);
    EXPECT_LT(platform::clock().now() - start, 5.0);
    EXPECT_FALSE(dir.exists("SEND1.BAT"));
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
