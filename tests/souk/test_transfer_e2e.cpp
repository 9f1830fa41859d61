// Real Zmodem transfers between the door and a caller running lrzsz, over a
// socket pair, through kestrel-dsz.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "door.h"
#include "io/io.h"
#include "kestrel-dsz/dsz_plan.h"
#include "kestrel/kestrel.h"
#include "platform/batch.h"
#include "support/fixtures.h"
#include "support/harness.h"

// Passed on to posix_spawnp, so that the programs get the test's own environment, PATH included.
extern char** environ;

using namespace kestrel;
using namespace souk;
using testsupport::key;
using testsupport::Session;

namespace fs = std::filesystem;

namespace {

// Asks the shell, whose command -v ends with 0 when it finds the program on the PATH.
bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Reads bytes unchanged. A file that cannot be opened gives an empty string, so a missing file
// shows up as a difference in content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs argv in dir with standard input and output on fd; returns its pid.
pid_t spawn_on(int fd, const std::string& dir, std::vector<std::string> words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating clears the close-on-exec flag on the copies. The child thus keeps the line as
    // descriptors 0 and 1, while the original socket closes when the program starts.
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    // Progress and error messages are dropped, so they neither mix with the test's output nor
    // reach the line.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child changes its directory, not the test, so relative file names in words refer to dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The pointers refer to the strings in words, a copy owned by this function, and the list must
    // end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number and leaves the pid without a meaning, so a failure is
    // turned into -1 for exit_status_of.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    // A pid of -1 must not reach waitpid, which would take it as any child and collect the status
    // of another program. A child ended by a signal also gives -1.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The caller: reads the door's lines until the door says to start, then runs
// the transfer program on the same line.
class Caller {
public:
    Caller(int fd, const std::string& dir, const std::string& start_text, const std::string& program) {
        // The shell's read takes no more than one line, so the first bytes of the protocol are
        // left for the program. With exec, the transfer takes over the shell's pid, and waiting
        // for that pid gives the transfer's status; timeout ends it after 60 seconds.
        std::string script = "while IFS= read -r l; do case \"$l\" in *\"" + start_text + "\"*) exec timeout 60 " +
                             program + ";; esac; done";
        pid_ = spawn_on(fd, dir, {"sh", "-c", script});
    }
    // Cleans up when a test ends without wait(): the program is killed and then collected, so that
    // it does not stay behind as a zombie.
    ~Caller() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The transfer program's exit status.
    int wait() {
        int status = exit_status_of(pid_);
        // The pid is used up after waiting. Clearing it keeps the destructor from killing a
        // process that was given the same number later.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Connects the door to one end of a socket pair and leaves the other end to a Caller, so the bytes
// of the transfer really travel between two programs.
class Zmodem : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp early but TearDown still runs, which is why the descriptors start
        // at -1 and are tested there.
        if (!have("sz") || !have("rz")) GTEST_SKIP() << "lrzsz is not installed";
        // With a substitute left in this variable, the transfer would not go through kestrel-dsz.
        unsetenv("KESTREL_DSZ");
        D = Door{};
        set_door_failure_handler(door_failure);
        s.begin_terminal();
        int sv[2];
        // Both ends close on exec, so a spawned program holds just the end it was given and can
        // notice when the other side goes away.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        near_ = sv[0];
        far_ = sv[1];
        ASSERT_TRUE(detail::line().open("fd:" + std::to_string(near_), {}).ok());
        // The session must count as a remote call with output to the line, or the caller would
        // never see the text that starts its program.
        SB.LOCAL = 0;
        SB.MODEMOUT = 1;
        SB.PROGNAME = "The Souk";
        SB.NODE = "3";
        // The caller gets a directory of its own inside the scratch directory, so sent and
        // received files of the same name stay apart.
        caller_dir = dir.path() + "/caller";
        fs::create_directory(caller_dir);
    }
    void TearDown() override {
        set_door_failure_handler(nullptr);
        // The line lets go of the descriptor before the descriptor itself is closed.
        if (near_ >= 0) detail::line().close_keep_dtr();
        if (near_ >= 0) ::close(near_);
        if (far_ >= 0) ::close(far_);
    }

    // The caller answers the protocol menu and presses a key at each pause.
    std::vector<testsupport::Step> answers(const std::string& protocol) {
        std::vector<testsupport::Step> script;
        // Sends the answer key by key: "8" becomes the key 8 and a carriage return, followed by
        // four blanks for the pauses.
        for (char c : protocol + "\r") script.push_back(key(std::string(1, c)));
        for (int i = 0; i < 4; ++i) script.push_back(key(" "));
        return script;
    }

    testsupport::ScratchDir dir;
    Session s{false};
    std::string caller_dir;
    int near_ = -1;
    int far_ = -1;
};

// A real upload ends in the order log. The caller's file is called OFFLINE.LOG, while the door
// receives it under its own name for node 3.
TEST_F(Zmodem, UploadedOrderIsSaved) {
    const std::string order =
        "JANE DOE\r\n0101891200\r\nJANE DOE\r\n1 MAIN ST\r\nSPRINGFIELD\r\nIL\r\n62701\r\n(217) 555-1212\r\n"
        "JANE DOE\r\n1 MAIN ST\r\nSPRINGFIELD\r\nIL\r\n62701\r\n(217) 555-1212\r\nMAIL-IN\r\n\r\n\r\n\r\n\r\n"
        "U.P.S. Brown\r\n 2\r\n1001\r\nOil lamp\r\n9.95\r\n1002\r\nWick\r\n.25\r\n  99.99\r\n   4.50\r\n 104.49\r\n";
    std::ofstream(caller_dir + "/OFFLINE.LOG", std::ios::binary) << order;
    // Started before the door's block, which does not return until the transfer is over, so the
    // two have to run side by side.
    Caller caller(far_, caller_dir, "Start your upload now", "sz OFFLINE.LOG");
    Go next = Go::Map;
    int end = s.run_block([&] { next = offline_upload(); }, answers("8"));
    EXPECT_EQ(caller.wait(), 0);
    // The checks below make sense only if the door went on, so this one stops the test.
    ASSERT_EQ(end, -1) << "the door went on after the transfer";
    EXPECT_EQ(next, Go::Options);
    EXPECT_FALSE(dir.exists("OFFLINE3.LOG"));
    EXPECT_FALSE(dir.exists("RECV3.BAT"));

    std::string expected = order;
    EXPECT_EQ(D.ORDERNO.substr(0, 6), "011689") << "numbered anew on the day of the upload";
    // The log should equal the uploaded file except for three values: the new order number and the
    // two amounts recomputed from the prices, 9.95 + .25 = 10.20 and 10.20 + 4.50 = 14.70.
    expected.replace(expected.find("0101891200"), 10, D.ORDERNO);
    expected.replace(expected.find("  99.99"), 7, "  10.20");
    expected.replace(expected.find(" 104.49"), 7, "  14.70");
    EXPECT_EQ(dir.read("ORDER3.LOG"), expected);
    // Three fields of ten characters for subtotal, shipping and total, each starting with a blank.
    // With no earlier order that day, they equal this order's amounts.
    EXPECT_EQ(dir.read("DAY.DAT"), " 10.2      4.5       14.7     ");
}

TEST_F(Zmodem, CatalogueArrivesWhole) {
    std::string archive(20000, '\0');
    // A fixed seed gives the same 20000 bytes on each run. They cover the whole range of values,
    // control characters included, which a text file would not test.
    std::mt19937 random(7);
    for (char& c : archive) c = static_cast<char>(random());
    dir.write("CAT.ZIP", archive);
    Caller caller(far_, caller_dir, "Start you download now", "rz");
    Go next = Go::Download;
    int end = s.run_block([&] { next = catalogue_download(); }, answers("8"));
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(next, Go::Map);
    std::vector<fs::path> got;
    for (const auto& entry : fs::directory_iterator(caller_dir)) got.push_back(entry.path());
    // The caller's directory was empty before, so exactly one file may be there; the check also
    // guards got[0] below.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].filename().string(), "CAT.ZIP");
    // Compared inside EXPECT_TRUE so that a failure does not print both archives.
    EXPECT_TRUE(read_file(got[0]) == archive) << "the archive arrives byte for byte";
    EXPECT_FALSE(dir.exists("SEND3.BAT"));
}

}  // namespace

namespace {

// Checks how DSZ's arguments become an lrzsz command, without starting a program.
TEST(DszForms, Plans) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> argv;  // empty: refused
        std::string target;             // a receive's file
    };
    // The port options, z and -g are dropped, and -k stays for sending but turns into -c for rx.
    // For rb and rz the file name leaves the command and is kept as target, because these
    // protocols bring a name of their own. Absolute paths, steps upwards, unknown options and a
    // missing or second file are refused, whereas ..CAT.ZIP is an ordinary name and a subdirectory
    // is accepted for sending.
    const Case cases[] = {
        {{"handshake", "both", "pB4096", "z", "sz", "CAT.ZIP"}, {"sz", "CAT.ZIP"}, ""},
        {{"handshake", "both", "pB4096", "sx", "-k", "-g", "CAT.ZIP"}, {"sx", "-k", "CAT.ZIP"}, ""},
        {{"handshake", "both", "pB4096", "sb", "-k", "-g", "CAT.ZIP"}, {"sb", "-k", "CAT.ZIP"}, ""},
        {{"handshake", "both", "pr1", "rx", "-k", "-g", "OFFLINE3.LOG"}, {"rx", "-c", "OFFLINE3.LOG"}, "OFFLINE3.LOG"},
        {{"handshake", "both", "pr1", "rb", "-k", "-g", "OFFLINE3.LOG"}, {"rb", "-R"}, "OFFLINE3.LOG"},
        {{"handshake", "both", "z", "pr1", "rz", "OFFLINE3.LOG"}, {"rz", "-R"}, "OFFLINE3.LOG"},
        {{"handshake", "both", "pr1", "rz", "A", "B"}, {}, ""},
        {{"handshake", "both", "pr1", "rz", ".."}, {}, ""},
        {{"handshake", "both", "pr1", "rz", "../OFFLINE3.LOG"}, {}, ""},
        {{"handshake", "both", "pr1", "rx", "/tmp/OFFLINE3.LOG"}, {}, ""},
        {{"handshake", "both", "pr1", "rb", "IN/../../OFFLINE3.LOG"}, {}, ""},
        {{"handshake", "both", "sz", "../CAT.ZIP"}, {}, ""},
        {{"handshake", "both", "sz", "CAT.ZIP", "/etc/passwd"}, {}, ""},
        {{"handshake", "both", "sx", "NEW/CAT.ZIP"}, {"sx", "NEW/CAT.ZIP"}, ""},
        {{"handshake", "both", "sz", "..CAT.ZIP"}, {"sz", "..CAT.ZIP"}, ""},
        {{"handshake", "both", "pr1", "rz"}, {}, ""},
        {{"handshake", "both", "sz"}, {}, ""},
        {{"handshake", "both", "sz", "-x", "CAT.ZIP"}, {}, ""},
        {{"handshake", "both"}, {}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        dsz::Plan plan = dsz::plan_for(c.args);
        // A plan has an error exactly when the case expects no command, so a refusal without a
        // message fails as well.
        EXPECT_EQ(plan.error.empty(), !c.argv.empty()) << plan.error;
        if (!c.argv.empty()) {
            EXPECT_EQ(plan.argv, c.argv);
            EXPECT_EQ(plan.receive, !c.target.empty());
            EXPECT_EQ(plan.target, c.target);
        }
    }
}

// Every protocol of the door's tables through kestrel-dsz against lrzsz on
// the caller's side.
TEST(DszForms, EveryProtocolTransfersWithLrzsz) {
    if (!have("sz") || !have("rz")) GTEST_SKIP() << "lrzsz is not installed";
    struct Case {
        std::vector<std::string> door;  // DSZ's arguments
        std::vector<std::string> caller;
        bool upload;
    };
    // The caller's command names a file only where its protocol needs one; rb and rz take the name
    // that the sender passes along.
    const Case cases[] = {
        {{"handshake", "both", "pr1", "rx", "FILE.OUT"}, {"sx", "FILE.IN"}, true},
        {{"handshake", "both", "pr1", "rx", "-k", "FILE.OUT"}, {"sx", "-k", "FILE.IN"}, true},
        {{"handshake", "both", "pr1", "rx", "-k", "-g", "FILE.OUT"}, {"sx", "-k", "FILE.IN"}, true},
        {{"handshake", "both", "pr1", "rb", "-k", "-g", "FILE.OUT"}, {"sb", "FILE.IN"}, true},
        {{"handshake", "both", "z", "pr1", "rz", "FILE.OUT"}, {"sz", "FILE.IN"}, true},
        {{"handshake", "both", "pB4096", "sx", "FILE.IN"}, {"rx", "FILE.OUT"}, false},
        {{"handshake", "both", "pB4096", "sx", "-k", "-g", "FILE.IN"}, {"rx", "-c", "FILE.OUT"}, false},
        {{"handshake", "both", "pB4096", "sb", "-k", "-g", "FILE.IN"}, {"rb"}, false},
        {{"handshake", "both", "pB4096", "z", "sz", "FILE.IN"}, {"rz"}, false},
    };
    std::string content;
    for (int i = 0; i < 200; ++i) content += "LINE " + std::to_string(i) + "\r\n";
    std::string adapter = platform::own_directory() + "/kestrel-dsz";
    testsupport::ScratchDir scratch;
    // All transfers at once: XMODEM and YMODEM take a second or more to start.
    std::vector<std::pair<pid_t, pid_t>> running;
    std::vector<int> door_ends;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Each transfer gets its own directory, since they run at the same time and use the same
        // file names.
        fs::path door = fs::path(scratch.path()) / ("door" + std::to_string(i));
        fs::create_directories(door / "caller");
        fs::path sent = c.upload ? door / "caller" / "FILE.IN" : door / "FILE.IN";
        std::ofstream(sent, std::ios::binary) << content;
        // A caller's setuid mode goes along with the file in Zmodem and Ymodem.
        if (c.upload)
            fs::permissions(sent,
                            fs::perms::set_uid | fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::vector<std::string> dsz = {adapter};
        dsz.insert(dsz.end(), c.door.begin(), c.door.end());
        // The time limit on the caller's side keeps a stuck transfer from hanging the test for
        // good.
        std::vector<std::string> far = {"timeout", "60"};
        far.insert(far.end(), c.caller.begin(), c.caller.end());
        running.emplace_back(spawn_on(sv[0], door.string(), dsz), spawn_on(sv[1], (door / "caller").string(), far));
        // The door's end of the line stays open after its program ends, as
        // the door's does: the caller's last answer must not meet a closed
        // line (SIGPIPE).
        door_ends.push_back(sv[0]);
        ::close(sv[1]);
    }
    // Waiting starts only after the last pair has been started, so the whole run takes about as
    // long as the slowest transfer and not the sum of them.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.door[3] + " " + c.caller[0]);
        EXPECT_EQ(exit_status_of(running[i].first), 0);
        EXPECT_EQ(exit_status_of(running[i].second), 0);
        ::close(door_ends[i]);
        fs::path door = fs::path(scratch.path()) / ("door" + std::to_string(i));
        // A caller whose command has more than one word named its own FILE.OUT; a bare rb or rz
        // stored the file as FILE.IN, the sender's name.
        fs::path received = c.upload ? door / "FILE.OUT"
                                     : door / "caller" / (c.caller.size() > 1 ? "FILE.OUT" : "FILE.IN");
        std::string got = read_file(received);
        // XMODEM pads the last block with 0x1A.
        while (!got.empty() && got.back() == '\x1a') got.pop_back();
        EXPECT_EQ(got, content);
        if (c.upload) {
            // The sender's file was given the setuid bit and read permission for others, so a mode
            // copied from it would show here.
            EXPECT_EQ(fs::status(received).permissions(), fs::perms::owner_read | fs::perms::owner_write)
                << "a new file of the door's, whatever the sender's mode";
        }
        // Looks for leftovers by the start of the name, whatever follows it.
        for (const auto& entry : fs::directory_iterator(door))
            EXPECT_EQ(entry.path().filename().string().rfind(".kestrel-dsz", 0), std::string::npos)
                << "the receive directory is gone";
    }
}

// A caller's lrzsz on a pty flushes its unread output as it ends, and with it
// the last word of the session (Zmodem's "OO", the ACK of an Xmodem EOT or of
// Ymodem's closing block): the door's program must not wait for it in vain.
TEST(DszForms, NoWaitForTheCallersLostLastWord) {
    if (!have("sz") || !have("rz")) GTEST_SKIP() << "lrzsz is not installed";
    struct Case {
        std::vector<std::string> door;
        std::vector<std::string> caller;
    };
    const Case cases[] = {
        {{"handshake", "both", "z", "pr1", "rz", "FILE.OUT"}, {"sz", "FILE.IN"}},
        {{"handshake", "both", "pB4096", "sx", "FILE.IN"}, {"rx", "-c", "FILE.OUT"}},
        {{"handshake", "both", "pB4096", "sb", "-k", "-g", "FILE.IN"}, {"rb"}},
    };
    // Whether the last word is lost depends on timing, so each case runs several times: three
    // cases of six runs give 18 pairs.
    constexpr int Runs = 6;
    std::string content;
    for (int i = 0; i < 500; ++i) content += "LINE " + std::to_string(i) + "\r\n";
    std::string adapter = platform::own_directory() + "/kestrel-dsz";
    testsupport::ScratchDir scratch;
    struct Running {
        pid_t door, caller;
        std::size_t which;
    };
    std::vector<Running> running;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (int run = 0; run < Runs; ++run) {
            fs::path door = fs::path(scratch.path()) / ("door" + std::to_string(i) + "-" + std::to_string(run));
            fs::create_directories(door / "caller");
            // The caller's programs that send begin with s, so that letter decides on which side
            // FILE.IN is written.
            const bool upload = cases[i].caller[0][0] == 's';
            std::ofstream(upload ? door / "caller" / "FILE.IN" : door / "FILE.IN") << content;
            int master = -1, slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            termios raw{};
            tcgetattr(slave, &raw);
            // Raw mode passes the bytes unchanged. Otherwise the terminal would echo them, convert
            // line ends and act on control characters. It is set before either program starts.
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
            tcsetattr(master, TCSANOW, &raw);
            // Both sides have a time limit here, as the fault looked for is a program that waits
            // too long.
            std::vector<std::string> dsz = {"timeout", "60", adapter};
            dsz.insert(dsz.end(), cases[i].door.begin(), cases[i].door.end());
            std::vector<std::string> far = {"timeout", "60"};
            far.insert(far.end(), cases[i].caller.begin(), cases[i].caller.end());
            running.push_back(
                {spawn_on(slave, door.string(), dsz), spawn_on(master, (door / "caller").string(), far), i});
            ::close(master);
            ::close(slave);
        }
    }
    // Each program's exit status and when it ended.
    std::map<pid_t, std::pair<int, std::chrono::steady_clock::time_point>> ends;
    // Collects the programs in the order they end, because the time is taken at that moment.
    // Waiting for one pid after another would give late times to those that had ended long before.
    // The loop also stops when no child is left.
    while (ends.size() < 2 * running.size()) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) break;
        ends[pid] = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::chrono::steady_clock::now()};
    }
    for (const auto& r : running) {
        SCOPED_TRACE(cases[r.which].door[3] + cases[r.which].door[4]);
        EXPECT_EQ(ends[r.door].first, 0);
        EXPECT_EQ(ends[r.caller].first, 0);
        // Negative when the door's program ended first, which passes; only a long stay after the
        // caller's end fails.
        double after = std::chrono::duration<double>(ends[r.door].second - ends[r.caller].second).count();
        EXPECT_LT(after, 3.0) << "the door's program sat through its retries after the caller's had ended";
    }
}

}  // namespace
