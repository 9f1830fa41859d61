// The remote sysop console: the door's socket, what a monitor is sent, keys
// from it, and monitors the door must refuse or drop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/monitor_server.h"
#include "core/state.h"
#include "dropfiles/dropfiles.h"
#include "io/io.h"
#include "kestrel-monitor/screen_stream.h"
#include "kestrel/kestrel.h"
#include "platform/ansi_parser.h"
#include "platform/wait.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using detail::caller_record;
using testsupport::Session;

namespace {

namespace mp = detail::monitor_protocol;

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Returns an open non-blocking socket, or -1 when nobody listens at the path. A Unix stream
// connect succeeds once the request is queued, before the server accepts it, so tests can connect
// first and let the door serve afterwards.
int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays
    // terminated. A longer path would be cut off.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket file with nobody behind it, as a killed door leaves it; or, with
// listening, one that a running server holds (returned open).
int bound_socket(const std::string& path, bool listening) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
        // Nobody accepts here, but a queue is enough for a connect to succeed, which makes the
        // path look served.
        listen(fd, 1);
        return fd;
    }
    ::close(fd);
    // Closing doesn't remove the name from the file system, so the path remains while a connect to
    // it is refused.
    return -1;
}

// kestrel-monitor's half of the conversation, in-process.
struct Monitor {
    explicit Monitor(const std::string& path) : fd(connect_to(path)) {}
    ~Monitor() {
        if (fd >= 0) ::close(fd);
    }
    // Takes what the door has sent so far; raw keeps the bytes of this read.
    void read() {
        // Reads until the socket has nothing more. An end of stream or a reset marks the monitor
        // closed; having no data for now just ends the loop. A message may be cut at the end of a
        // read, and the stream keeps the part until the next one.
        raw.clear();
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                raw.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || errno == ECONNRESET) closed = true;
            break;
        }
        EXPECT_TRUE(stream.feed(raw)) << stream.error();
    }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    std::string row(int r) const {
        auto t = model.row_text(r);
        return std::string(t.begin(), t.end());
    }

    int fd;
    platform::ScreenModel model;
    // Draws into model, which must therefore be declared before it.
    monitor::ScreenStream stream{model};
    std::string raw;
    bool closed = false;
};

// Compares characters, colours and cursor with the door's own screen. The caller must serve() and
// read() first, or the monitor is merely behind. The ASSERT leaves this helper at the first
// differing cell, but not the test that called it.
void expect_same_as_door(const Monitor& m) {
    const auto& door = detail::screen();
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(m.model.cell(row, col), door.cell(row, col)) << "row " << row << " col " << col;
    EXPECT_EQ(m.model.cursor_row(), door.cursor_row());
    EXPECT_EQ(m.model.cursor_col(), door.cursor_col());
    EXPECT_EQ(m.model.cursor_visible(), door.cursor_visible());
}

void say(const std::string& text) {
    SB.OUTLINE = text;
    OUT_PUT();
}

class MonitorServer : public ::testing::Test {
protected:
    // The directory has to be set before the server starts, as it decides where the socket goes.
    // KESTREL_MONITOR is removed because a value inherited from outside could switch the server
    // off.
    MonitorServer() {
        setenv("KESTREL_MONITOR_DIR", dir.path().c_str(), 1);
        unsetenv("KESTREL_MONITOR");
        s.begin_terminal();
        DISP2425();
    }
    ~MonitorServer() override {
        // The reader, like the environment, belongs to the whole process and would carry over into
        // the next test.
        detail::set_monitor_peer_uid_reader(nullptr);
        unsetenv("KESTREL_MONITOR_DIR");
        unsetenv("KESTREL_MONITOR");
    }
    // The path is empty when the server did not start.
    std::string start() {
        detail::monitor_start();
        return detail::monitor_socket_path();
    }
    std::string expected_path() const { return dir.path() + "/.kestrel-TESTDOOR-node1.sock"; }
    // Lets the door run its before-wait work and serve what is ready, as inside its waits.
    void serve() {
        // The deadline is the present moment, so a round handles what is ready without waiting.
        // Several rounds let a connection accepted in one be served in the next.
        for (int i = 0; i < 3; ++i) {
            std::vector<pollfd> none;
            platform::wait_for(none, s.clock().now());
        }
    }

    // Declared before the session, so the directory is still there while the session is torn down.
    testsupport::ScratchDir dir;
    Session s;
};

TEST_F(MonitorServer, LateMonitorSeesTheWholeScreenThenChanges) {
    // Drawn before the socket exists, so the monitor can get this line only from a whole screen
    // sent on attaching.
    say("Written before any monitor came");
    start();
    Monitor m(expected_path());
    ASSERT_GE(m.fd, 0);
    serve();
    m.read();
    ASSERT_TRUE(m.stream.hello().seen);
    EXPECT_EQ(m.stream.hello().node, 1);
    EXPECT_EQ(m.stream.hello().name, "Test Door");
    ASSERT_TRUE(m.stream.has_screen());
    expect_same_as_door(m);
    EXPECT_NE(m.row(24).find("John Smith"), std::string::npos);

    say("A line after the attach");
    serve();
    m.read();
    ASSERT_FALSE(m.raw.empty());
    EXPECT_EQ(m.raw[0], char(mp::Changes));
    // Smaller than a full screen message, so only the changed cells can have been sent.
    EXPECT_LT(m.raw.size(), mp::HeaderBytes + mp::ScreenPayload);
    expect_same_as_door(m);

    serve();
    m.read();
    EXPECT_TRUE(m.raw.empty()) << "nothing changed, nothing sent";

    // More lines than the 23 scrolling rows, then a clear and new text, all before the door serves
    // again. The monitor skips the states in between and must still reach the final one.
    for (int i = 0; i < 30; ++i) say("Scrolling line " + std::to_string(i));
    CLR_SCRN();
    say("After a clear");
    serve();
    m.read();
    expect_same_as_door(m);
}

// A monitor that attaches while a display file pours out, its pages cleared
// and their lines kept undrawn: at every wait for room on the caller's line
// the monitor shows the rows that the caller's own bytes drew, up to the
// piece the line is taking (the console is drawn once the line took it).
TEST_F(MonitorServer, MonitorAttachingMidDisplaySeesWhatTheCallerSees) {
    std::string file;
    for (int n = 1; file.size() < (4u << 20); ++n) {
        std::string text = "display line " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 4), '.');
        // Pages of one and two lines, each opened by an erase of the screen.
        if (n % 3 != 0) text.insert(0, "\x1b[2J");
        file += text + "\r\n";
    }
    dir.write("SHOW", file);
    start();
    // The caller's side holds little, so that the door waits for room often.
    const int small = 16384;
    ASSERT_EQ(setsockopt(s.line_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    struct Look {
        std::size_t given;  // bytes the door had given the line: what the caller has, and what waits
        std::vector<std::string> rows;
    };
    std::vector<Look> looks;
    std::unique_ptr<Monitor> m;
    // The first step attaches the monitor, so that m is set before look uses it.
    std::vector<testsupport::Step> script{
        testsupport::answer([&](Session&) { m = std::make_unique<Monitor>(expected_path()); })};
    auto look = [&](Session& session) {
        m->read();
        // Until the first whole screen has arrived there are no rows to compare.
        if (!m->stream.has_screen()) return;
        Look seen{session.caller_output().size() + detail::line().pending_output(), {}};
        for (int r = 1; r <= 23; ++r) seen.rows.push_back(m->row(r));
        looks.push_back(std::move(seen));
    };
    for (int i = 0; i < 600; ++i) script.push_back(testsupport::answer(look));
    s.run_block([] { READ_TXT("SHOW"); }, script);
    // Guards against passing with hardly any comparison, for instance if the line took the file
    // without waiting.
    ASSERT_GE(looks.size(), 20u) << "the door waited for room too seldom";
    // Bytes still queued must reach the caller first, because a look's count includes them and
    // indexes into what was sent.
    ASSERT_TRUE(detail::line().flush().ok());
    const std::string sent = s.caller_output();

    // The caller's screen, drawn from its bytes up to each look's piece in
    // flight: an erase of the screen, the page's lines after the colours the
    // erase sent, or the empty line that ends the display (the file has none).
    const std::string erase = "\f\x1b[2J\x1b[H";
    // One screen and parser serve all looks. Each look feeds just the bytes added since the one
    // before, and parsed marks how far that got.
    platform::ScreenModel caller;
    platform::AnsiParser caller_parser(caller);
    std::size_t parsed = 0;
    int kept_lines_seen = 0;
    for (const Look& l : looks) {
        ASSERT_LE(l.given, sent.size());
        const std::string_view upto = std::string_view(sent).substr(0, l.given);
        // Now the piece in flight is cut off the end, since the console doesn't show it yet. Two
        // line ends mean that the final empty line is in flight, so its two bytes go; an erase
        // goes whole.
        std::size_t shown = upto.size();
        if (upto.ends_with("\r\n\r\n")) {
            shown -= 2;
        } else if (upto.ends_with(erase)) {
            shown -= erase.size();
        } else if (const auto colours = upto.rfind('m'); colours != std::string_view::npos) {
            // The display text contains no "m", so the last one ends a colour sequence. What comes
            // after it is the page's text in flight, and the cut falls right behind the colours.
            shown = colours + 1;
        }
        // Bytes can't be taken back out of the parser, so the cut must never lie before an earlier
        // one.
        ASSERT_GE(shown, parsed);
        caller_parser.feed(upto.substr(parsed, shown - parsed));
        parsed = shown;
        for (int r = 1; r <= 23; ++r) {
            auto t = caller.row_text(r);
            ASSERT_EQ(l.rows[static_cast<std::size_t>(r - 1)], std::string(t.begin(), t.end()))
                << "row " << r << " after " << shown << " of " << l.given << " bytes";
        }
        if (l.rows[0].starts_with("display line")) ++kept_lines_seen;
    }
    EXPECT_GE(kept_lines_seen, 1) << "no look came while a page's lines were kept";
    serve();
    m->read();
    expect_same_as_door(*m);
}

TEST_F(MonitorServer, MonitorKeysAreTheDoorsLocalKeys) {
    start();
    Monitor m(expected_path());
    serve();
    m.send(std::string("\0", 1));  // an extended key split across two reads
    serve();
    // The hex escape ends before the "y", so this is the byte 0x3e, which completes F4, followed
    // by "yes" and Enter.
    m.send("\x3eyes\r");
    int status = s.run_block([] {
        SB.OUTLINE = "Answer: ";
        IN_PUT();
    });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(SB.ANSWER, "YES");
    EXPECT_EQ(caller_record.BELLMARK, "(B)") << "F4 reached the sysop key dispatcher";
    serve();
    m.read();
    expect_same_as_door(m);
    EXPECT_NE(m.row(25).find("(B)"), std::string::npos);
    // The mark belongs to the status line, which the caller never gets.
    EXPECT_EQ(s.caller_text().find("(B)"), std::string::npos);
}

TEST_F(MonitorServer, NoShellThroughAMonitorOfAHeadlessDoor) {
    start();
    Monitor m(expected_path());
    serve();
    // F5, then "x", then F4. The length is given because the zero bytes would otherwise end the
    // string early.
    m.send(
        std::string("\0\x3f"
                    "x\0\x3e",
                    5));
    serve();
    // The keys around the dropped one stay in order, so F5 is removed as a complete pair and its
    // scan code doesn't turn up as a letter.
    std::string key;
    ASSERT_TRUE(detail::poll_local_key(key));
    EXPECT_EQ(key, "x") << "F5 is dropped";
    ASSERT_TRUE(detail::poll_local_key(key));
    EXPECT_EQ(key, std::string("\0\x3e", 2));
    EXPECT_FALSE(detail::poll_local_key(key));
}

bool other_user(int, uid_t& uid) {
    // Any id other than the door's own will do.
    uid = geteuid() + 1;
    return true;
}
// False says that the id could not be found out, which must count as a refusal too.
bool unreadable(int, uid_t&) { return false; }

TEST_F(MonitorServer, MonitorsOfOtherUsersAreClosedAtOnce) {
    const struct {
        const char* name;
        detail::PeerUidReader reader;
    } cases[] = {{"another user", other_user}, {"credentials unreadable", unreadable}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detail::set_monitor_peer_uid_reader(c.reader);
        Monitor m(expected_path());
        ASSERT_GE(m.fd, 0);
        // Sent before the door serves the connection, so the key is already waiting when the
        // refusal comes and must not be taken.
        m.send(std::string("\0\x42", 2));  // F8 would end the session
        serve();
        m.read();
        EXPECT_TRUE(m.closed);
        EXPECT_TRUE(m.raw.empty()) << "not a byte of the screen";
        EXPECT_EQ(detail::monitor_count(), 0);
        EXPECT_FALSE(detail::local_key_waiting());
    }
    // A null reader brings back the normal one, which has to accept this process's own user.
    detail::set_monitor_peer_uid_reader(nullptr);
    Monitor same_user(expected_path());
    serve();
    same_user.read();
    EXPECT_FALSE(same_user.closed);
    EXPECT_TRUE(same_user.stream.has_screen());
}

TEST_F(MonitorServer, StuckMonitorIsDroppedAndTheOthersGoOn) {
    start();
    // Never reads in the loop below, so what the door sends it piles up in the socket.
    Monitor stuck(expected_path());
    Monitor reader(expected_path());
    serve();
    ASSERT_EQ(detail::monitor_count(), 2);
    int lines = 0;
    // Each new line scrolls the screen and so changes many cells. The loop ends when a monitor is
    // dropped; 1000 lines bound it if that never happens.
    for (; lines < 1000 && detail::monitor_count() == 2; ++lines) {
        say("Line " + std::to_string(lines) + " " + std::string(60, static_cast<char>('a' + lines % 26)));
        serve();
        reader.read();
    }
    EXPECT_EQ(detail::monitor_count(), 1) << "after " << lines << " lines";
    say("The door goes on");
    serve();
    reader.read();
    EXPECT_FALSE(reader.closed);
    expect_same_as_door(reader);

    char buf[65536];
    ssize_t n;
    // What was sent before the drop can still be read. After it, 0 means a closed connection,
    // while an open one would give -1 for having no data.
    while ((n = ::recv(stuck.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the door closed the stuck monitor";
}

TEST_F(MonitorServer, SocketIsPrivateAndGoesWithTheRun) {
    const std::string path = start();
    ASSERT_EQ(path, expected_path());
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Read and write for the owner alone; the mask removes the bits for the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Monitor m(path);
    serve();
    // Ending the terminal must remove the file, clear the path and close the attached monitors,
    // without a separate call to stop the server.
    detail::io_shutdown();
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(detail::monitor_socket_path().empty());
    m.read();
    EXPECT_TRUE(m.closed);
}

TEST_F(MonitorServer, SettingsAndWhatIsInTheWay) {
    const std::string path = expected_path();
    struct Case {
        const char* name;
        std::function<int()> prepare;  // returns a descriptor to close afterwards, or -1
        bool started;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing there", [] { return -1; }, true},
        {"switched off", [] { setenv("KESTREL_MONITOR", "Off", 1); return -1; }, false},
        {"left by a killed door", [&] { return bound_socket(path, false); }, true},
        {"another door serving the node", [&] { return bound_socket(path, true); }, false},
        {"a plain file", [&] { dir.write(".kestrel-TESTDOOR-node1.sock", "mine"); return -1; }, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prepared before start(), because the server decides at that moment what to do with
        // whatever occupies the path.
        const int held = c.prepare();
        // Separates a file that was there already from one the server made. A plain file must
        // survive both start and stop, while the dead door's socket is replaced and then goes with
        // the new one.
        const bool there_before = exists(path);
        start();
        EXPECT_EQ(detail::monitor_socket_path().empty(), !c.started);
        EXPECT_EQ(exists(path), c.started || there_before);
        detail::monitor_stop();
        EXPECT_EQ(exists(path), !c.started && there_before) << "a stop removes only its own socket";
        if (held >= 0) ::close(held);
        // Clears the path for the next case, since files the server refused to touch are still
        // there.
        std::filesystem::remove(path);
        unsetenv("KESTREL_MONITOR");
    }

    std::filesystem::create_directory(dir.path() + "/mon");
    // The scratch directory is the current one, so "mon" resolves to the directory just created in
    // it.
    setenv("KESTREL_MONITOR_DIR", "mon", 1);
    EXPECT_EQ(start(), dir.path() + "/mon/.kestrel-TESTDOOR-node1.sock") << "a relative directory is made absolute";
}

TEST(MonitorSocketName, DoorAndNode) {
    const struct {
        const char* progb;
        const char* node;
        // One dot at the end is dropped, then a slash or a remaining dot becomes an underscore:
        // "A/B.." turns into "A/B." and then "A_B_". Empty values fall back to DOOR and node 0.
        const char* name;
    } cases[] = {
        {"THE-SOUK.", "3", ".kestrel-THE-SOUK-node3.sock"},
        {"NODOT", "12", ".kestrel-NODOT-node12.sock"},
        {"A/B..", "1", ".kestrel-A_B_-node1.sock"},
        {"", "", ".kestrel-DOOR-node0.sock"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::monitor_socket_name(c.progb, c.node), c.name) << c.progb;
}

void identity() {
    SB.PROGB = "TESTDOOR";
    SB.PROGNAME = "Test Door";
    SB.PROGVER = "1.0";
}

void door_that_asks() {
    // The socket is named after the program, so these fields must be set before INITIALIZE opens
    // it.
    identity();
    INITIALIZE();
    channels::close(channels::ConfigChannel);
    say("Hello from the door");
    SB.OUTLINE = "Your name: ";
    // In the session below the caller hangs up at this input, so the door ends from inside it.
    IN_PUT();
    EXITG();
}

TEST(MonitorSession, OpensAfterTheDropFileAndClosesWhenTheCallerHangsUp) {
    testsupport::ScratchDir dir;
    setenv("KESTREL_MONITOR_DIR", dir.path().c_str(), 1);
    dropfiles::Caller caller;
    caller.full_name = "JOHN SMITH";
    // The node comes from the drop file and ends up in the socket's name, so finding node5 shows
    // that the server opened after the file was read.
    caller.node = 5;
    auto cfg = testsupport::setup_bbs(dir, caller);
    const std::string path = dir.path() + "/.kestrel-TESTDOOR-node5.sock";
    std::unique_ptr<Monitor> m;
    Session s;
    s.run(door_that_asks, {cfg},
          {testsupport::expect("Your name: "),
           testsupport::call([&](Session&) { m = std::make_unique<Monitor>(path); }), testsupport::call([&](Session&) {
               m->read();
               ASSERT_TRUE(m->stream.has_screen());
               expect_same_as_door(*m);
               EXPECT_NE(m->row(24).find("John Smith"), std::string::npos);
               // The harness's terminal answers no questions.
               EXPECT_TRUE(m->stream.terminal().seen);
               EXPECT_EQ(m->stream.terminal().charset, "CP437");
               // 0 stands for a size that was never learned.
               EXPECT_EQ(m->stream.terminal().rows, 0);
           }),
           testsupport::hang_up()});
    // Null if the prompt never came, in which case the steps with the monitor did not run.
    ASSERT_TRUE(m);
    EXPECT_GE(m->fd, 0);
    EXPECT_FALSE(exists(path));
    m->read();
    EXPECT_TRUE(m->closed);
    unsetenv("KESTREL_MONITOR_DIR");
}

TEST(MonitorSignals, FatalSignalRemovesTheSocket) {
    testsupport::ScratchDir dir;
    setenv("KESTREL_MONITOR_DIR", dir.path().c_str(), 1);
    SB.PROGB = "TESTDOOR.";
    SB.NODE = "7";
    const std::string path = dir.path() + "/.kestrel-TESTDOOR-node7.sock";
    // The statement runs in a child process, which inherits the settings made above. Its exit code
    // 3 would fail the test if no socket had appeared, so the check after it can't pass merely
    // because none was made. The signal must still end the process after the removal.
    EXPECT_EXIT(
        {
            detail::install_signal_handling();
            detail::monitor_start();
            if (!exists(path)) _exit(3);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_FALSE(exists(path));
    // This test has no session to reset the global block, so it does so itself.
    SB = SessionBlock{};
    unsetenv("KESTREL_MONITOR_DIR");
}

// kestrel-monitor's reading of the stream: malformed input is refused whole.
TEST(MonitorStream, MalformedMessagesAreRefused) {
    // One byte for the kind, then the length of the payload with the low byte first: a length of
    // 10 gives 10 and 0.
    auto header = [](uint8_t type, std::size_t length) {
        return std::string{char(type), char(length & 0xFF), char(length >> 8)};
    };
    // Five bytes that come before the cells in both screen and change messages, hence the 5 in the
    // length below.
    const std::string cursor = {1, 1, 1, 7, 7};
    const std::string screen = header(mp::Screen, mp::ScreenPayload) + cursor + std::string(mp::ScreenCells * 2, 'x');
    auto changes = [&](const std::string& runs) { return header(mp::Changes, 5 + runs.size()) + cursor + runs; };
    // Row, column, number of cells, then a character and a colour for each cell: one "A" at the
    // top left.
    const std::string good_run = {1, 1, 1, 'A', 7};
    // The refused runs break one bound each: two cells from column 80 would reach 81, row 26 is
    // below 25, and three cells are announced where one follows. In the terminal message -124 is
    // the byte 132, and four bytes of size come before the name, so 3 bytes are too few and a name
    // of 17 is too long.
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"a screen", screen, true},
        {"an unknown kind is skipped", header('Z', 2) + "??" + screen, true},
        {"a run", screen + changes(good_run), true},
        {"changes before any screen", changes(good_run), false},
        {"a screen of the wrong size", header(mp::Screen, 10) + std::string(10, 'x'), false},
        {"another version", header(mp::Hello, 3) + std::string{2, 1, 0}, false},
        {"a run off the right edge", screen + changes(good_run + std::string{2, 80, 2, 'B', 7, 'C', 7}), false},
        {"a run below the screen", screen + changes(std::string{26, 1, 1, 'B', 7}), false},
        {"a run cut short", screen + changes(std::string{2, 1, 3, 'B', 7}), false},
        {"the caller's terminal", header(mp::Terminal, 9) + std::string{-124, 0, 50, 0} + "UTF-8", true},
        {"a terminal message too short", header(mp::Terminal, 3) + std::string{80, 0, 25}, false},
        {"a terminal message too long", header(mp::Terminal, 21) + std::string{80, 0, 25, 0} + std::string(17, 'x'),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScreenModel model;
        monitor::ScreenStream stream(model);
        // Byte by byte: messages may arrive in any pieces.
        bool ok = true;
        // feed() stands first, so bytes after a refusal are still fed, while ok stays false from
        // the first refusal on.
        for (char b : c.bytes) ok = stream.feed(std::string_view(&b, 1)) && ok;
        EXPECT_EQ(ok, c.ok) << stream.error();
        if (c.ok && stream.terminal().seen) {
            EXPECT_EQ(stream.terminal().columns, 132);
            EXPECT_EQ(stream.terminal().rows, 50);
            EXPECT_EQ(stream.terminal().charset, "UTF-8");
        }
        if (!c.ok && stream.has_screen()) {
            // In the case of the right edge a valid "A" for this very cell comes before the bad
            // run, so it would show here if runs were applied as they are read.
            EXPECT_EQ(model.cell(1, 1).ch, 'x') << "no cell of a refused message is applied";
        }
    }
}

}  // namespace
