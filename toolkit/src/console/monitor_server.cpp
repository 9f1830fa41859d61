#include "console/monitor_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/frame_diff.h"
#include "platform/key_decoder.h"
#include "platform/wait.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel::detail {

namespace {

namespace mp = monitor_protocol;
using platform::Cell;
using platform::ScreenModel;

using Cursor = std::array<uint8_t, mp::CursorBytes>;

// Keys taken from one monitor per service, so a flood cannot starve the door.
constexpr std::size_t KeyChunk = 64;
constexpr double TickInterval = 0.1;

struct Client {
    int fd = -1;
    int source = 0;
    short events = 0;
    std::string out;
    platform::Frame shown{};
    Cursor cursor{};
    uint64_t generation = 0;
    bool pending_nul = false;
    bool dead = false;
    std::string terminal;  // the last terminal message's payload
};

struct Server {
    int fd = -1;
    int source = 0;
    int hook = 0;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::unique_ptr<Client>> clients;
    double last_tick = 0;
    unsigned writes = 0;
};

Server server;

// What the signal path needs, as plain data.
char signal_path[sizeof(sockaddr_un::sun_path)] = {};
dev_t signal_dev = 0;
ino_t signal_ino = 0;
volatile pid_t signal_pid = 0;
bool exit_hook_installed = false;

bool peercred_uid(int fd, uid_t& uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    uid = cred.uid;
    return true;
}

PeerUidReader peer_uid = peercred_uid;

// Notes for a sysop at a terminal, which the console covers while the door runs.
std::vector<std::string> terminal_notes;

// The door's error output is the BBS's log when it is not a terminal; on a
// terminal the note waits until the door has given the terminal back.
void note(const std::string& text) {
    std::string line = "kestrel: monitor: " + text + "\n";
    if (isatty(2)) {
        terminal_notes.push_back(std::move(line));
        return;
    }
    (void)!::write(2, line.data(), line.size());
}

bool monitor_enabled() {
    const char* value = std::getenv("KESTREL_MONITOR");
    if (!value) return true;
    std::string v;
    for (const char* p = value; *p; ++p) v += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return !(v == "off" || v == "no" || v == "0" || v == "false");
}

// KESTREL_MONITOR_DIR made absolute, so a change of directory cannot lose the file.
std::string monitor_directory() {
    const char* set = std::getenv("KESTREL_MONITOR_DIR");
    std::string dir = set ? set : "";
    if (dir.empty() || dir[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        dir = dir.empty() ? std::string(cwd) : std::string(cwd) + "/" + dir;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string name_part(const std::string& text, const char* empty) {
    std::string out;
    for (char c : text) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out.empty() ? empty : out;
}

// A socket left by a door that was killed is taken over; anything else in the
// way (a live door, a file of another kind or owner) is left alone.
bool path_free(const std::string& path, const sockaddr_un& addr) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        note(path + " is in the way");
        return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    int rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::close(probe);
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS) {
        note("another door serves " + path + ", so this one's console cannot be watched: is one node number "
             "given to two doors? Give each node its own number, or start this door with KESTREL_MONITOR_DIR "
             "set to a directory of its own (KESTREL_MONITOR=off runs it without a monitor)");
        return false;
    }
    if (err != ECONNREFUSED) return false;
    return ::unlink(path.c_str()) == 0;
}

void remember_for_signals(const std::string& path, dev_t dev, ino_t ino) {
    signal_pid = 0;
    std::memcpy(signal_path, path.c_str(), path.size() + 1);
    signal_dev = dev;
    signal_ino = ino;
    signal_pid = getpid();
}

void put_header(std::string& out, uint8_t type, std::size_t length) {
    out += static_cast<char>(type);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
}

Cursor cursor_of(const ScreenModel& s) {
    return {static_cast<uint8_t>(s.cursor_row()), static_cast<uint8_t>(s.cursor_col()),
            static_cast<uint8_t>(s.cursor_visible() ? 1 : 0), static_cast<uint8_t>(s.cursor_start()),
            static_cast<uint8_t>(s.cursor_stop())};
}

void put_cursor(std::string& out, const Cursor& c) { out.append(reinterpret_cast<const char*>(c.data()), c.size()); }

void put_cell(std::string& out, const Cell& cell) {
    out += static_cast<char>(cell.ch);
    out += static_cast<char>(cell.attr);
}

void send_hello(Client& c) {
    std::string name = SB.PROGNAME.substr(0, mp::MaxNameBytes);
    const long node = std::strtol(SB.NODE.c_str(), nullptr, 10);
    const auto n = static_cast<uint16_t>(node < 0 || node > 0xFFFF ? 0 : node);
    put_header(c.out, mp::Hello, 3 + name.size());
    c.out += static_cast<char>(mp::Version);
    c.out += static_cast<char>(n & 0xFF);
    c.out += static_cast<char>(n >> 8);
    c.out += name;
}

// The payload of a terminal message for the caller as it is now.
std::string terminal_payload() {
    const CallerSize size = caller_size();
    std::string p;
    for (int16_t v : {size.columns, size.rows}) {
        const auto n = static_cast<uint16_t>(v < 0 ? 0 : v);
        p += static_cast<char>(n & 0xFF);
        p += static_cast<char>(n >> 8);
    }
    p += SB.LOCAL == 1 ? "local" : platform::charset_name(terminal_state.CHARSET);
    return p;
}

void send_terminal(Client& c, const std::string& payload) {
    if (payload == c.terminal) return;
    c.terminal = payload;
    put_header(c.out, mp::Terminal, payload.size());
    c.out += payload;
}

static_assert(mp::ScreenCells == std::tuple_size_v<platform::Frame>);

void send_screen(Client& c, const ScreenModel& s) {
    c.cursor = cursor_of(s);
    put_header(c.out, mp::Screen, mp::ScreenPayload);
    put_cursor(c.out, c.cursor);
    c.shown = s.cells();
    for (const Cell& cell : c.shown) put_cell(c.out, cell);
    c.generation = s.generation();
}

// Runs of changed cells against what this monitor was last sent; a whole
// screen when that is no longer.
void send_changes(Client& c, const ScreenModel& s) {
    std::string runs;
    platform::update_frame(c.shown, s.cells(), [&](const platform::CellRun& run) {
        runs += static_cast<char>(run.row);
        runs += static_cast<char>(run.col);
        runs += static_cast<char>(run.count);
        for (int k = 0; k < run.count; ++k) put_cell(runs, s.cell(run.row, run.col + k));
    });
    const Cursor cursor = cursor_of(s);
    c.generation = s.generation();
    if (runs.empty() && cursor == c.cursor) return;
    if (mp::CursorBytes + runs.size() >= mp::ScreenPayload) {
        send_screen(c, s);
        return;
    }
    c.cursor = cursor;
    put_header(c.out, mp::Changes, mp::CursorBytes + runs.size());
    put_cursor(c.out, cursor);
    c.out += runs;
}

void serve_client(Client& c, short revents);

// Waits for output room only while something is unsent.
void watch(Client& c) {
    const short events = static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT));
    if (c.source && c.events == events) return;
    if (c.source) platform::remove_background_source(c.source);
    Client* client = &c;
    c.events = events;
    c.source = platform::add_background_source({c.fd, events, [client](short revents) { serve_client(*client, revents); }});
}

void flush(Client& c) {
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        c.dead = true;
        return;
    }
    if (c.out.size() > ClientBufferLimit) {
        c.dead = true;
        return;
    }
    watch(c);
}

// F5 runs the shell on the door's own standard input and output; without a
// console terminal those may be the caller's line, so a monitor cannot ask for it.
bool key_allowed(uint8_t scan_code) { return scan_code != platform::scan::F5 || console_has_terminal(); }

void take_keys(Client& c) {
    uint8_t buf[KeyChunk];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.dead = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (c.pending_nul) {
            c.pending_nul = false;
            if (b != 0 && key_allowed(b)) push_local_key(platform::extended_key(b));
        } else if (b == 0) {
            c.pending_nul = true;
        } else {
            push_local_key(std::string(1, static_cast<char>(b)));
        }
    }
}

void drop(Client& c) {
    if (c.source) platform::remove_background_source(c.source);
    ::close(c.fd);
}

void sweep() {
    auto& list = server.clients;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->dead) {
            drop(**it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void serve_client(Client& c, short revents) {
    if (revents & POLLOUT) flush(c);
    if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR))) take_keys(c);
    sweep();
}

void accept_monitors() {
    for (int i = 0; i < MaxMonitors; ++i) {
        const int fd = accept4(server.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The listener would stay ready and wake every wait.
                note("out of descriptors; monitor closed");
                monitor_stop();
            }
            return;
        }
        uid_t uid = 0;
        if (!peer_uid(fd, uid) || uid != geteuid() || static_cast<int>(server.clients.size()) >= MaxMonitors) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        send_hello(*c);
        send_screen(*c, screen());
        send_terminal(*c, terminal_payload());
        Client& added = *c;
        server.clients.push_back(std::move(c));
        flush(added);
    }
    sweep();
}

}  // namespace

std::string monitor_socket_name(const std::string& progb, const std::string& node) {
    std::string door = progb;
    if (!door.empty() && door.back() == '.') door.pop_back();
    return std::string(mp::SocketPrefix) + name_part(door, "DOOR") + mp::SocketNodeMark + name_part(node, "0") +
           mp::SocketSuffix;
}

void monitor_start() {
    // The console tells the server of its writes, its shutdown and a fatal signal.
    static constexpr ConsoleWatcher watcher{monitor_tick, monitor_stop, monitor_terminal_notes, monitor_signal_unlink};
    watch_console(&watcher);
    if (server.fd >= 0 || !monitor_enabled()) return;
    const std::string dir = monitor_directory();
    if (dir.empty()) return;
    const std::string path = (dir == "/" ? "" : dir) + "/" + monitor_socket_name(SB.PROGB, SB.NODE);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        note("socket path too long: " + path);
        return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (!path_free(path, addr)) return;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    struct stat st{};
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, 4) != 0) {
        note("cannot open " + path + ": " + std::strerror(errno));
        if (bound == 0) ::unlink(path.c_str());
        ::close(fd);
        return;
    }
    server.fd = fd;
    server.path = path;
    server.dev = st.st_dev;
    server.ino = st.st_ino;
    remember_for_signals(path, st.st_dev, st.st_ino);
    if (!exit_hook_installed) {
        std::atexit(monitor_signal_unlink);
        exit_hook_installed = true;
    }
    server.source = platform::add_background_source({fd, POLLIN, [](short) { accept_monitors(); }});
    server.hook = platform::add_before_wait_hook([] { monitor_push(); });
}

std::vector<std::string> monitor_terminal_notes() { return std::exchange(terminal_notes, {}); }

void monitor_stop() {
    monitor_push();  // the last screen, as far as it goes without waiting
    for (auto& c : server.clients) drop(*c);
    server.clients.clear();
    if (server.source) platform::remove_background_source(server.source);
    if (server.hook) platform::remove_before_wait_hook(server.hook);
    if (server.fd >= 0) {
        ::close(server.fd);
        struct stat st{};
        if (lstat(server.path.c_str(), &st) == 0 && st.st_dev == server.dev && st.st_ino == server.ino)
            ::unlink(server.path.c_str());
    }
    signal_pid = 0;
    server = Server{};
}

void monitor_push() {
    if (server.clients.empty()) return;
    const ScreenModel& s = screen();
    const std::string terminal = terminal_payload();
    for (auto& c : server.clients) {
        if (c->dead) continue;
        if (s.generation() != c->generation) send_changes(*c, s);
        send_terminal(*c, terminal);
        flush(*c);
    }
    sweep();
}

void monitor_tick() {
    if (server.fd < 0) return;
    // Console writes come thousands a second during a long file: look at
    // the clock on every 32nd only.
    if (++server.writes % 32 != 0) return;
    const double now = platform::clock().now();
    if (now - server.last_tick < TickInterval) return;
    server.last_tick = now;
    accept_monitors();
    if (server.fd < 0) return;
    for (auto& c : server.clients)
        if (!c->dead) take_keys(*c);
    monitor_push();
}

void monitor_signal_unlink() {
    if (signal_pid == 0 || signal_pid != getpid()) return;
    struct stat st{};
    if (lstat(signal_path, &st) == 0 && st.st_dev == signal_dev && st.st_ino == signal_ino) ::unlink(signal_path);
    signal_pid = 0;
}

const std::string& monitor_socket_path() { return server.path; }

int monitor_count() { return static_cast<int>(server.clients.size()); }

void set_monitor_peer_uid_reader(PeerUidReader reader) { peer_uid = reader ? reader : peercred_uid; }

}  // namespace kestrel::detail
