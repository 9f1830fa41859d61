// kestrel-monitor: the console of a running KESTREL door on the sysop's
// terminal, with the sysop's keys passed to the door as its local keyboard.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node_sockets.h"
#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/renderer.h"
#include "platform/screen_model.h"
#include "screen_stream.h"

// After our own headers: curses defines names such as clear and erase.
#define NCURSES_WIDECHAR 1
// This must stand before the include, because curses.h reads it there. With it set, curses leaves
// its one-line calls as real functions and does not define macros that would rewrite the same
// names in this file.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace {

using namespace kestrel;

// A control key is the character's code with the high bits masked off: ] is 0x5D, and 0x5D & 0x1F
// is 0x1D. loop() keeps this key for itself, so it is not passed on to the door.
constexpr char DetachKey = 0x1D;  // Ctrl-]
constexpr char DetachName[] = "Ctrl-]";
// The most key bytes that may wait while the door is not reading. A key that would pass the limit
// is dropped whole, so a two-byte extended key is never cut in half.
constexpr std::size_t KeyBufferLimit = 4096;

constexpr char version[] = "kestrel-monitor (KESTREL " KESTREL_VERSION ")\n";

// clang-format off
constexpr char usage[] =
    "kestrel-monitor (KESTREL " KESTREL_VERSION "): watches and steers the console of a running door.\n"
    "\n"
    "Usage: kestrel-monitor [--dir DIR] [--list]\n"
    "       kestrel-monitor [--dir DIR] NODE\n"
    "       kestrel-monitor --socket PATH\n"
    "Shows the console of a running KESTREL door (80 x 25 with its two status\n"
    "lines) and passes your keys to the door as its local keyboard.\n"
    "\n"
    "  --list         list the nodes running a KESTREL door (the default)\n"
    "  --dir DIR      the doors' monitor directory (default $KESTREL_MONITOR_DIR,\n"
    "                 else the working directory)\n"
    "  --socket PATH  attach to this door socket\n"
    "  --help         show this help\n"
    "  --version      show the program's and the toolkit's version\n"
    "\n"
    "Keys: F1-F10, the arrows, PgUp/PgDn, Home/End, Alt-N, Alt-X and ordinary\n"
    "keys act as at the door's own keyboard. Ctrl-] detaches; the door goes on.\n"
    "The whole console needs 80 columns and 25 rows (with 24 its top row is\n"
    "scrolled off); a 26th row shows a reminder.\n"
    "\n"
    "The door's caller stays on the line its --line or KESTREL_COM1 gives: a device\n"
    "(/dev/ttyS0), stdio, fd:N or tcp:HOST:PORT, with telnet: in front of stdio,\n"
    "fd:N or tcp:HOST:PORT for a telnet line.\n";
// clang-format on

struct Options {
    bool help = false;
    bool version = false;
    std::string dir;
    // Used only in the text of where_looked(), to tell the user which setting chose the directory.
    const char* dir_from = "--dir";  // what named dir
    std::string socket;
    std::string node;
};

int complain(const std::string& text) {
    std::fprintf(stderr, "kestrel-monitor: %s\n", text.c_str());
    return 1;
}

// Fills o from the arguments first, then the environment, then the default. On false, error holds
// the reason and o may be half filled, so it must not be used.
bool parse(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so that the loop does not read
        // the value as an option. The value is taken as it stands, even when it begins with a
        // dash.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--list") {
            // the default
        } else if (a == "--dir") {
            if (!value(o.dir)) return false;
        } else if (a == "--socket") {
            if (!value(o.socket)) return false;
        } else if (!a.empty() && a[0] != '-' && o.node.empty() &&
                   a.find_first_not_of("0123456789") == std::string::npos && a.size() <= 5) {
            // One node only, of at most five digits, so that the atoi() in find_node() stays
            // within int: 99999 is the largest. A second number falls through to the
            // unknown-argument error.
            o.node = a;
        } else {
            error = "unknown argument " + a;
            return false;
        }
    }
    // An empty --dir and an empty variable both count as not given, so dir is never empty after
    // this. Trailing slashes are then cut, but the root keeps its own: /tmp// becomes /tmp, while
    // / stays.
    if (o.dir.empty()) {
        const char* set = std::getenv("KESTREL_MONITOR_DIR");
        o.dir = set && *set ? set : ".";
        o.dir_from = set && *set ? "KESTREL_MONITOR_DIR" : "the working directory";
    }
    while (o.dir.size() > 1 && o.dir.back() == '/') o.dir.pop_back();
    return true;
}

// A stream socket connected to path, or -1 with errno set.
int connect_to(const std::string& path, bool nonblocking) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its closing NUL must both fit in sun_path, hence >= and not >. With the 108
    // bytes Linux has there, 107 characters are the longest path.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    // A non-blocking connect to a Unix socket gives EAGAIN when the listener's queue is full. That
    // still shows that somebody is listening, which is what list_nodes() asks, so the descriptor
    // is returned and not counted as a failure.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EAGAIN) {
        // close() may change errno, and the callers build their message from it.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Where the doors were looked for, and how to look elsewhere.
std::string where_looked(const Options& o) {
    char real[PATH_MAX];
    // realpath() fails when the directory does not exist, for example; the name is then shown as
    // it was given.
    const std::string shown = realpath(o.dir.c_str(), real) ? std::string(real) : o.dir;
    return "looked in " + shown + " (" + o.dir_from +
           "). A door offers its console in its working directory, or in KESTREL_MONITOR_DIR when that is set "
           "for it; name that directory with --dir DIR or KESTREL_MONITOR_DIR.";
}

int list_nodes(const Options& o) {
    const std::string& dir = o.dir;
    struct stat st {};
    // The order matters: st_mode means something only after stat() has succeeded. Reading is
    // needed to list the names and searching to reach the sockets. Without these tests a directory
    // that cannot be opened would look empty, since node_sockets() returns an empty list for both.
    const char* why = stat(dir.c_str(), &st) != 0             ? std::strerror(errno)
                      : !S_ISDIR(st.st_mode)                  ? std::strerror(ENOTDIR)
                      : access(dir.c_str(), R_OK | X_OK) != 0 ? std::strerror(errno)
                                                              : nullptr;
    if (why) return complain("cannot read the directory " + dir + ": " + why + "; " + where_looked(o));
    const auto found = monitor::node_sockets(dir);
    if (found.empty()) {
        std::printf("No KESTREL door is running here: %s\n", where_looked(o).c_str());
        return 0;
    }
    std::printf("Node  Door      State\n");
    for (const auto& s : found) {
        // A socket file can outlive its door, so its presence proves little; a connection is tried
        // and closed again at once. It is non-blocking so that a door slow to accept does not hold
        // up the list.
        const int fd = connect_to(s.path, true);
        if (fd >= 0) ::close(fd);
        std::printf("%4d  %-8s  %s\n", s.node, s.door.c_str(), fd >= 0 ? "running" : "not answering (left over)");
    }
    return 0;
}

// Signals end the session cleanly through this pipe; a fatal one restores the terminal.
int signal_pipe[2] = {-1, -1};
// on_signal() writes these two flags and loop() reads them. The type makes each write indivisible,
// and volatile makes the loop look at memory again on each turn.
volatile sig_atomic_t quit_signal = 0;
volatile sig_atomic_t resized = 0;

// Sets a flag and writes one byte, both of which a signal handler may do. The byte makes poll()
// return even when the signal comes between the test of the flags and the wait. When the pipe is
// full the byte is lost, but those already in it wake poll() just as well.
void on_signal(int sig) {
    if (sig == SIGWINCH) {
        resized = 1;
    } else {
        quit_signal = sig;
    }
    const char b = 1;
    (void)!::write(signal_pipe[1], &b, 1);
}

// Puts the terminal back, then sends the signal again with its default action, so that the process
// still dies of it and the parent sees the true cause.
void on_fatal(int sig) {
    platform::emergency_terminal_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signals() {
    // Neither end may block: the handler must not stall on a full pipe, and loop() reads until
    // nothing is left. If no pipe can be made, both ends are -1 and loop() polls only the terminal
    // and the door.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = signal_pipe[1] = -1;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_signal;
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH}) sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    // A write to a peer that has gone then fails with EPIPE and does not kill the process while
    // curses holds the terminal.
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = on_fatal;
    // The handler is dropped as it is entered, so a second fault of the same kind inside
    // on_fatal() meets the default action and cannot call it again.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// Why a session ended. main() turns this into the closing message and the exit status: only Broken
// gives 1, and TerminalGone prints nothing because there is no terminal to print to.
enum class End { Detached, DoorEnded, Signal, TerminalGone, Broken };

// "UTF-8 132x50", "CP437, size unknown", "local".
std::string terminal_text(const monitor::CallerTerminal& t) {
    if (t.charset == "local") return t.charset;
    if (t.columns == 0 || t.rows == 0) return t.charset + ", size unknown";
    return t.charset + " " + std::to_string(t.columns) + "x" + std::to_string(t.rows);
}

// One session with a door. Socket bytes go through stream_ into screen_ and on to the renderer;
// terminal bytes go through decoder_ into keys_out_ and on to the socket. Everything runs on one
// thread in loop(), so the members need no locks.
class Attachment {
public:
    Attachment(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}

    // However the loop ends, the renderer is shut down before the return, so that main() prints
    // its closing line on an ordinary screen. why is meant for the user when the result is Broken.
    End run(std::string& why) {
        renderer_ = platform::make_terminal_renderer(
            0, 1, [](const std::string& note) { std::fprintf(stderr, "kestrel-monitor: %s.\n", note.c_str()); });
        if (!renderer_) {
            why = "cannot take the terminal";
            return End::Broken;
        }
        // Draws once before the door has sent anything, so that the hint row can already say that
        // it is waiting.
        paint(true);
        const End end = loop(why);
        renderer_->shutdown();
        return end;
    }

private:
    End loop(std::string& why) {
        for (;;) {
            // POLLOUT is asked for only while keys wait. A socket is nearly always writable, so
            // asking for it all the time would make poll() return at once and the loop spin.
            pollfd fds[3] = {{0, POLLIN, 0},
                             {fd_, static_cast<short>(POLLIN | (keys_out_.empty() ? 0 : POLLOUT)), 0},
                             {signal_pipe[0], POLLIN, 0}};
            int timeout = -1;
            // A deadline of 1e299 or more stands for none, and poll() then waits without limit.
            // Otherwise the seconds left become milliseconds: 0.0254 gives 25, and the + 1 makes
            // it 26, so that poll() does not wake just short of the deadline. A deadline well past
            // gives 0.
            const double deadline = decoder_.deadline();
            if (deadline < 1e299)
                timeout = std::max(0, static_cast<int>((deadline - kestrel::platform::clock().now()) * 1000.0) + 1);
            if (::poll(fds, signal_pipe[0] >= 0 ? 3 : 2, timeout) < 0 && errno != EINTR) {
                why = std::strerror(errno);
                return End::Broken;
            }
            if (fds[2].revents) {
                char buf[64];
                // The pipe is emptied completely, or the next poll() would return at once. How
                // many bytes there were does not matter, since the flags say what happened.
                while (::read(signal_pipe[0], buf, sizeof buf) > 0) {
                }
            }
            if (quit_signal) return End::Signal;
            if (fds[0].revents) {
                if (!read_keys()) return End::TerminalGone;
            }
            const double now = kestrel::platform::clock().now();
            if (now >= decoder_.deadline()) decoder_.expire(now);
            while (auto key = decoder_.next_key()) {
                // Tested before the buffer limit, so detaching works even when the door has
                // stopped reading. Keys typed earlier that are still in keys_out_ are not sent.
                if (*key == std::string(1, DetachKey)) return End::Detached;
                const std::string bytes = monitor::key_bytes(*key);
                if (keys_out_.size() + bytes.size() <= KeyBufferLimit) keys_out_ += bytes;
            }
            // Hang-up and error also lead to a read, because recv() hands out data still queued
            // before it reports the end of the stream.
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (auto end = read_door(why)) return *end;
            }
            // Tried at once, without waiting for POLLOUT, so that a key is not held back for a
            // turn. What the socket does not take stays in keys_out_ and sets POLLOUT next time.
            if (!keys_out_.empty() && !send_keys(why)) return End::DoorEnded;
            const bool repaint = resized != 0;
            // Cleared before painting, so a resize that comes during paint() sets the flag again
            // and gets a repaint of its own.
            resized = 0;
            paint(repaint);
        }
    }

    bool read_keys() {
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        // End of input or a real error means the terminal is gone. With EAGAIN or EINTR n is -1,
        // so the loop below feeds nothing and the session goes on.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        const double now = kestrel::platform::clock().now();
        for (ssize_t i = 0; i < n; ++i) decoder_.feed(static_cast<uint8_t>(buf[i]), now);
        return true;
    }

    std::optional<End> read_door(std::string& why) {
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
        if (n <= 0) return End::DoorEnded;
        // A read may end in the middle of a message; feed() keeps the incomplete part until the
        // next bytes arrive.
        if (!stream_.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
            why = stream_.error();
            return End::Broken;
        }
        return std::nullopt;
    }

    bool send_keys(std::string& why) {
        const ssize_t n = ::send(fd_, keys_out_.data(), keys_out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // send() may take only part of the buffer. Just that part is removed, so the rest keeps
        // its order.
        if (n > 0) keys_out_.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

    void paint(bool force) {
        // Skips the drawing when the screen, the hello and the caller's terminal are all as last
        // painted. force is for the first paint and for a resize, where the window has changed
        // though the contents have not.
        if (!force && screen_.generation() == painted_ && stream_.hello().seen == hello_painted_ &&
            stream_.terminal_generation() == terminal_painted_)
            return;
        renderer_->render(screen_);
        painted_ = screen_.generation();
        hello_painted_ = stream_.hello().seen;
        terminal_painted_ = stream_.terminal_generation();
        draw_hint();
    }

    // The reminder on the row below the door's console, when there is one.
    void draw_hint() {
        // curses counts rows from 0, so the row with index Rows is the first one below the console
        // and exists only when the window has more rows than that.
        if (LINES <= platform::ScreenModel::Rows) return;
        std::string text = " " + label_;
        if (stream_.hello().seen && !stream_.hello().name.empty()) text += " (" + stream_.hello().name + ")";
        if (!stream_.has_screen()) text += "  waiting for the door...";
        if (stream_.terminal().seen) text += "  caller: " + terminal_text(stream_.terminal());
        text += "    " + std::string(DetachName) + " detaches";
        const int width = std::min(COLS, platform::ScreenModel::Cols);
        // Padded or cut to the exact width, so that the reversed bar spans the console and a
        // shorter text leaves nothing of a longer one behind.
        text.resize(static_cast<std::size_t>(std::max(width, 0)), ' ');
        int y = 0, x = 0;
        // The cursor belongs to the door's console, so its place is noted here and set again
        // before the refresh.
        getyx(stdscr, y, x);
        wattrset(stdscr, A_REVERSE);
        mvwaddnstr(stdscr, platform::ScreenModel::Rows, 0, text.c_str(), width);
        wattrset(stdscr, A_NORMAL);
        wmove(stdscr, y, x);
        wrefresh(stdscr);
    }

    // Borrowed: main() opens this descriptor and closes it after run().
    int fd_;
    std::string label_;
    // stream_ keeps a reference to this model, so it must stay declared before stream_: members
    // are built in this order and destroyed in reverse.
    platform::ScreenModel screen_;
    monitor::ScreenStream stream_{screen_};
    platform::KeyDecoder decoder_;
    std::unique_ptr<platform::Renderer> renderer_;
    std::string keys_out_;
    uint64_t painted_ = ~uint64_t{0};
    bool hello_painted_ = false;
    uint64_t terminal_painted_ = 0;
};

// The socket of a node: exactly one door there.
bool find_node(const Options& o, std::string& path, std::string& error) {
    // Both sides are compared as numbers, so 007 finds node 7.
    const int node = std::atoi(o.node.c_str());
    std::vector<monitor::NodeSocket> matches;
    for (const auto& s : monitor::node_sockets(o.dir))
        if (s.node == node) matches.push_back(s);
    if (matches.empty()) {
        error = "no KESTREL door on node " + std::to_string(node) + "; " + where_looked(o);
        return false;
    }
    // Different doors can have sockets for the same node number. Picking one could send the keys
    // to the wrong door, so the paths are listed for the user to choose from.
    if (matches.size() > 1) {
        error = "several doors on node " + std::to_string(node) + "; name one with --socket:";
        for (const auto& m : matches) error += "\n  " + m.path;
        return false;
    }
    path = matches.front().path;
    return true;
}

// Only a socket of our own user, served by a process of our own user.
int open_door(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat() looks at the name itself: a symbolic link is not a socket and is turned down, not
    // followed.
    if (lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        error = path + " is not a door socket of yours";
        return -1;
    }
    // Blocking here, unlike in list_nodes(), so a door with a full queue is waited for and the
    // descriptor that comes back is truly connected.
    const int fd = connect_to(path, false);
    if (fd < 0) {
        error = path + ": " +
                (errno == ECONNREFUSED ? std::string("the door is no longer running") : std::strerror(errno));
        return -1;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The file's owner does not tell who is listening on it, so the kernel is asked for the user
    // on the other end. A failed query is treated like a wrong user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        ::close(fd);
        error = path + " is served by another user";
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string label_of(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the door and node are wanted, so the directory is left empty. A file named
    // .kestrel-chess-node3.sock gives "chess node 3"; a --socket path of another form is labelled
    // with its bare file name.
    if (auto s = monitor::parse_socket_name("", name)) return s->door + " node " + std::to_string(s->node);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) return complain(error + "\n" + usage);
    if (o.help || o.version) {
        std::fputs(o.help ? usage : version, stdout);
        return 0;
    }
    // Listing is what remains when no door is named, which is why parse() stores nothing for
    // --list. Given together with a node, --list changes nothing.
    if (o.socket.empty() && o.node.empty()) return list_nodes(o);

    // --socket wins when a node is given as well, and find_node() is then not called.
    std::string path = o.socket;
    if (path.empty() && !find_node(o, path, error)) return complain(error);
    // Checked before the door is opened, so that no connection is made that could not be used.
    if (!isatty(0) || !isatty(1)) return complain("needs a terminal on standard input and output");
    const int fd = open_door(path, error);
    if (fd < 0) return complain(error);

    // Must come before run() takes the terminal, or a fatal signal in between would leave it in
    // curses mode.
    install_signals();
    const std::string label = label_of(path);
    Attachment attachment(fd, label);
    const End end = attachment.run(error);
    ::close(fd);
    switch (end) {
    case End::Detached: std::printf("Detached from %s; the door goes on.\n", label.c_str()); return 0;
    case End::DoorEnded: std::printf("The door on %s has ended.\n", label.c_str()); return 0;
    case End::Signal: std::printf("Stopped by a signal; the door goes on.\n"); return 0;
    case End::TerminalGone: return 0;
    case End::Broken: return complain(label + ": " + error);
    }
    return 0;
}
