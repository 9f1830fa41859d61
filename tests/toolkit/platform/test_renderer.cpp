/*
 * Checks the terminal renderer by the bytes it writes to a pseudo terminal. A test draws into a
 * ScreenModel and calls render() with the slave side as the terminal, while a reader thread
 * collects from the master side what arrives. settle() hands over that output and empties the
 * buffer, so a call between two renders keeps the bytes of one apart from those of the next. The
 * derived fixtures repeat this on smaller terminals, and one table test asks for the choice of
 * terminal type alone.
 */
#include "platform/renderer.h"

#include <sys/ioctl.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/terminal_type.h"

namespace kestrel::platform {
namespace {

using namespace std::chrono_literals;

const std::string Box = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97";  // ╔═╗ in UTF-8

// A pseudo terminal of the given size whose output a thread collects.
class Pty : public testing::Test {
protected:
    void open_pty(unsigned short rows, unsigned short cols, const char* term = "xterm-256color") {
        // Copied into a string because the setenv() below may invalidate the pointer that getenv()
        // returned.
        if (const char* old = std::getenv("TERM")) old_term = old;
        setenv("TERM", term, 1);
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = cols;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        reader = std::thread([this] {
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                // The wait ends after 20 ms at the latest, so the thread soon sees stop even when
                // no output comes.
                if (poll(&p, 1, 20) <= 0) continue;
                char buf[4096];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                // Guards output against settle() in the test's thread; the lock is taken after the
                // read, so a slow read does not hold settle() up.
                std::lock_guard lock(mutex);
                output.append(buf, static_cast<size_t>(n));
            }
        });
    }

    void SetUp() override { open_pty(25, 80); }

    void TearDown() override {
        // The renderer goes first, while its terminal is still open and the reader still drains
        // what it writes on leaving. The thread is joined before master is closed, since it polls
        // that descriptor.
        renderer.reset();
        stop = true;
        if (reader.joinable()) reader.join();
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
        if (old_term) {
            setenv("TERM", old_term->c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }

    // What the terminal received since the last call, once it stops coming.
    std::string settle() {
        // No size equals npos, so the first pass cannot end the loop. Output counts as settled
        // when two looks 30 ms apart find the same size: at least 60 ms, at most 100 passes or
        // about 3 seconds.
        size_t last = std::string::npos;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(30ms);
            std::lock_guard lock(mutex);
            if (output.size() == last) break;
            last = output.size();
        }
        // The loop's own lock ends with each pass, so the mutex is free here. Bytes that came in
        // between are still returned, not lost.
        std::lock_guard lock(mutex);
        return std::exchange(output, {});
    }

    void start() {
        renderer = make_terminal_renderer(slave, slave);
        ASSERT_TRUE(renderer);
    }

    void put_at(int row, int col, std::string_view bytes) {
        screen.set_cursor(row, col);
        for (char ch : bytes) screen.put(static_cast<uint8_t>(ch));
    }

    int master = -1;
    int slave = -1;
    std::optional<std::string> old_term;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string output;
    ScreenModel screen;
    std::unique_ptr<Renderer> renderer;
};

TEST_F(Pty, BoxDrawingBytesArriveAsUtf8) {
    start();
    // The three cells share one attribute and lie side by side, so their nine UTF-8 bytes must
    // arrive with no escape sequence between them.
    put_at(1, 1, "\xC9\xCD\xBB");
    renderer->render(screen);
    EXPECT_NE(settle().find(Box), std::string::npos);
}

TEST_F(Pty, OnlyChangedCellsAreSentAgain) {
    start();
    put_at(1, 1, "\xC9\xCD\xBB");
    renderer->render(screen);
    // Throws the first frame away; otherwise its box would be found in the update below.
    settle();

    put_at(10, 10, "\x03");  // ♥
    renderer->render(screen);
    const std::string update = settle();
    EXPECT_NE(update.find("\xE2\x99\xA5"), std::string::npos);
    EXPECT_EQ(update.find("\xE2\x95\x94"), std::string::npos) << "unchanged cell sent again";

    // Nothing changed since the last frame, so not even a cursor movement may be sent.
    renderer->render(screen);
    EXPECT_EQ(settle(), "");
}

TEST_F(Pty, PcColoursBecomeTerminalColours) {
    start();
    // The low four bits are the foreground, the next ones the background. PC colours count blue as
    // 1 and red as 4, the terminal the other way round: 0x14 has foreground 4, sent as 31, and
    // background 1, sent as 44. In the same way 0x63 gives 36 for cyan 3 and 43 for brown 6.
    screen.set_attribute(0x14);  // red on blue
    put_at(1, 1, "x");
    screen.set_attribute(0x63);  // cyan on brown
    put_at(2, 1, "y");
    renderer->render(screen);
    const std::string out = settle();
    EXPECT_NE(out.find("\x1b[31m"), std::string::npos) << testing::PrintToString(out);
    EXPECT_NE(out.find("\x1b[44m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[36m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[43m"), std::string::npos);
}

TEST_F(Pty, HiddenCursorIsHidden) {
    start();
    renderer->render(screen);
    settle();
    screen.set_cursor_visible(false);
    renderer->render(screen);
    EXPECT_NE(settle().find("\x1b[?25l"), std::string::npos);
}

TEST_F(Pty, ResumeRepaintsEverything) {
    start();
    put_at(1, 1, "\xC9\xCD\xBB");
    renderer->render(screen);
    settle();
    renderer->suspend(screen);
    // Drops what suspend() itself drew, so the box found at the end can only come from the render
    // after resume(). The model has not changed in between, so sending only changed cells would
    // leave it out.
    settle();
    renderer->resume();
    renderer->render(screen);
    EXPECT_NE(settle().find(Box), std::string::npos);
}

// Before a shell the screen's rows above the cursor stay in view, and the
// shell starts below them: written again on the terminal's own screen after
// leaving the alternate one, or kept where they are on a terminal without one.
TEST_F(Pty, SuspendLeavesTheRowsAboveTheCursorInView) {
    struct Case {
        const char* term;
        const char* after_leaving;  // what follows their last drawing, carriage returns aside
    };
    // The text ends on row 3 and the cursor is on row 8. With an alternate screen, five line feeds
    // lead from row 3 to row 8; on the vt100 the cursor is placed on row 7, the last row above it.
    const Case cases[] = {
        {"xterm-256color", "Sam has exited to DOS\n\nEnter EXIT to return\n\n\n\n\n"},
        {"vt100", "\x1b[7;1H"},
    };
    for (const auto& c : cases) {
        // Set before start(), since the renderer picks its terminal type from TERM when it is
        // made.
        setenv("TERM", c.term, 1);
        start();
        // Both cases share one model, so the first one's text is wiped before the second draws.
        screen.clear(7);
        put_at(1, 1, "Sam has exited to DOS");
        put_at(3, 1, "Enter EXIT to return");
        screen.set_cursor(8, 1);
        renderer->suspend(screen);
        std::string out = settle();
        // The terminal driver may put a carriage return before each line feed; without them one
        // expected string fits either way.
        std::erase(out, '\r');
        auto drawn = out.find("Enter EXIT to return");
        ASSERT_NE(drawn, std::string::npos) << c.term << ": drawn before the shell";
        // The search starts at the first "Enter EXIT" line. The xterm string begins with the row
        // above that line, so it can match only a second writing of the rows.
        EXPECT_NE(out.find(c.after_leaving, drawn), std::string::npos) << c.term << ": " << testing::PrintToString(out);
        renderer->resume();
        // Lets go of the terminal before the next case takes it; the settle() after it keeps the
        // farewell bytes out of that case's output.
        renderer.reset();
        settle();
    }
}

TEST(TerminalType, UnknownTypesFallBackToABuiltInChoice) {
    struct Case {
        const char* term;
        const char* name;
        const char* note;  // part of it; "" for none
    };
    // A null and an empty TERM are treated alike. An unknown type still gets a usable name and a
    // note, while "dumb" gets an empty name, which means no console.
    const Case cases[] = {
        {"xterm-256color", "xterm-256color", ""},
        {"vt100", "vt100", ""},
        {"kestrel-no-such-terminal", "xterm-256color",
         "terminal type \"kestrel-no-such-terminal\" is not known here; the console uses xterm-256color"},
        {nullptr, "xterm-256color", "TERM is not set; the console uses xterm-256color"},
        {"", "xterm-256color", "TERM is not set"},
        {"dumb", "", "terminal type \"dumb\" cannot place the cursor"},
    };
    for (const auto& c : cases) {
        const TerminalType t = choose_terminal_type(c.term);
        // The term may be null, and building a string from a null pointer is undefined.
        const std::string what = c.term ? c.term : "(unset)";
        EXPECT_EQ(t.name, c.name) << what;
        // A note that is expected needs to hold only the given part; where none is expected it
        // must be exactly empty.
        if (*c.note) {
            EXPECT_NE(t.note.find(c.note), std::string::npos) << what << ": " << t.note;
        } else {
            EXPECT_EQ(t.note, "") << what;
        }
    }
}

TEST_F(Pty, UnknownTerminalTypeStillShowsTheConsole) {
    setenv("TERM", "kestrel-no-such-terminal", 1);
    std::string note;
    renderer = make_terminal_renderer(slave, slave, [&](const std::string& n) { note = n; });
    ASSERT_TRUE(renderer) << note;
    EXPECT_NE(note.find("the console uses xterm-256color"), std::string::npos) << note;
    put_at(1, 1, "\xC9\xCD\xBB");
    renderer->render(screen);
    EXPECT_NE(settle().find(Box), std::string::npos);
}

TEST_F(Pty, TerminalThatCannotPlaceTheCursorGetsNoConsole) {
    setenv("TERM", "dumb", 1);
    std::string note;
    EXPECT_FALSE(make_terminal_renderer(slave, slave, [&](const std::string& n) { note = n; }));
    EXPECT_NE(note.find("cannot place the cursor"), std::string::npos) << note;
    // The type has to be turned down before the first byte goes out, or the user's terminal would
    // be left altered without a console.
    EXPECT_EQ(settle(), "") << "nothing written to the terminal";
}

TEST_F(Pty, EmergencyRestoreGivesBackTheModes) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    start();
    termios taken{};
    ASSERT_EQ(tcgetattr(slave, &taken), 0);
    // Proves that the renderer did change the modes; without this the comparison after the restore
    // could pass with nothing restored.
    EXPECT_FALSE(taken.c_lflag & ICANON);
    settle();

    emergency_terminal_restore();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Plain colours, cursor shown, alternate screen left, in this order and in one piece.
    EXPECT_NE(settle().find("\x1b[0m\x1b[?25h\x1b[?1049l"), std::string::npos);
}

TEST_F(Pty, ShutdownTwiceThenTakeTheTerminalAgain) {
    start();
    renderer->render(screen);
    renderer->shutdown();
    // A second shutdown() must do no harm, and neither must the destructor that runs after it. The
    // new renderer then has to paint the box afresh.
    renderer->shutdown();
    renderer.reset();
    start();
    put_at(1, 1, "\xC9\xCD\xBB");
    renderer->render(screen);
    EXPECT_NE(settle().find(Box), std::string::npos);
}

TEST_F(Pty, NoTerminalNoRenderer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(make_terminal_renderer(fds[0], fds[1]));
    close(fds[0]);
    close(fds[1]);
}

class SmallPty : public Pty {
protected:
    void SetUp() override { open_pty(10, 40); }
};

// 40 x 10: the console's last ten rows, cut at column 40.
TEST_F(SmallPty, PaintsWhatFits) {
    start();
    // A terminal of ten rows shows console rows 16 to 25, as 25 - 10 + 1 = 16. The first byte
    // lands in column 40, the last one shown, and the second in column 41.
    put_at(25, 40, "\x01\x02");  // ☺ fits, ☻ is past the right edge
    put_at(15, 1, "\x03");       // ♥ is above the top
    // The cursor is outside the visible part both ways, and render() has to cope with that.
    screen.set_cursor(2, 70);
    renderer->render(screen);
    const std::string out = settle();
    EXPECT_NE(out.find("\xE2\x98\xBA"), std::string::npos);
    EXPECT_EQ(out.find("\xE2\x98\xBB"), std::string::npos);
    EXPECT_EQ(out.find("\xE2\x99\xA5"), std::string::npos);
}

// The top row says why the console is cut off, and stays when the cells
// under it change; a terminal made large enough gets the console's rows back.
TEST_F(SmallPty, WarnsOnItsTopRow) {
    start();
    renderer->render(screen);
    EXPECT_NE(settle().find("Terminal 40x10 is smaller than 80x25"), std::string::npos);
    // Row 16 is the terminal's top row here, the one that the warning covers; row 25 is its bottom
    // row.
    put_at(16, 1, "under the warning");
    put_at(25, 1, "status line");
    renderer->render(screen);
    const std::string small = settle();
    EXPECT_EQ(small.find("under the warning"), std::string::npos);
    EXPECT_NE(small.find("status line"), std::string::npos);

    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    // The next render() has to notice the new size by itself. The model stays as it was, so the
    // text of row 16 can arrive only through a repaint.
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    renderer->render(screen);
    const std::string out = settle();
    EXPECT_NE(out.find("under the warning"), std::string::npos);
    EXPECT_EQ(out.find("smaller than"), std::string::npos);
}

// 80 x 24, the commonest terminal: the console's first row scrolls off the
// top and both status lines show, with no warning.
class ShortPty : public Pty {
protected:
    void SetUp() override { open_pty(24, 80); }
};

TEST_F(ShortPty, LosesTheTopRowOnly) {
    start();
    // With 24 rows the first one shown is 25 - 24 + 1 = 2, so row 1 alone is lost.
    put_at(1, 1, "first row");
    put_at(2, 1, "second row");
    put_at(24, 1, "status line 24");
    put_at(25, 1, "status line 25");
    renderer->render(screen);
    const std::string out = settle();
    EXPECT_EQ(out.find("first row"), std::string::npos);
    for (const char* text : {"second row", "status line 24", "status line 25"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    EXPECT_EQ(out.find("smaller than"), std::string::npos);
}

// Each bell the model counts rings the terminal once, a burst a few times;
// bells counted before the renderer first drew the screen do not.
TEST_F(Pty, BellsRingTheTerminal) {
    screen.bell();
    start();
    renderer->render(screen);
    EXPECT_EQ(settle().find('\a'), std::string::npos) << "a bell from before the console was shown";

    screen.bell();
    renderer->render(screen);
    const std::string one = settle();
    EXPECT_EQ(std::count(one.begin(), one.end(), '\a'), 1) << testing::PrintToString(one);

    renderer->render(screen);
    EXPECT_EQ(settle(), "") << "rung again";

    // All fifty are counted before a single render(), which cuts the burst to three rings.
    for (int i = 0; i < 50; ++i) screen.bell();
    renderer->render(screen);
    const std::string burst = settle();
    EXPECT_EQ(std::count(burst.begin(), burst.end(), '\a'), 3);
}

}  // namespace
}  // namespace kestrel::platform
