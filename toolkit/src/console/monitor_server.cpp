/*
 * Shows the door's console to monitor programs over a local socket and feeds the keys they send
 * into the local keyboard. After monitor_start the work comes in through callbacks: a background
 * source accepts monitors, a hook before each wait pushes screen changes, and console writes reach
 * monitor_tick, which does both while the door is too busy to wait. Messages are gathered in each
 * client's buffer, and flush sends what the socket takes. A client that fails is only marked dead,
 * and sweep removes it once nobody is using it. The socket's path and identity are also kept as
 * plain data for the exit and signal path.
 */
#include "console/monitor_server.h"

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
#include "platform/file.h"
#include "platform/frame_diff.h"
#include "platform/key_decoder.h"
#include "platform/local_socket.h"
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
// In seconds, so monitor_tick does its work at most ten times a second.
constexpr double TickInterval = 0.1;

// What one monitor has been sent and what is still owed to it. The frame, cursor and generation
// describe the screen it will have once out has drained, so they change when a message is queued,
// not when it is delivered.
struct Client {
    platform::File socket;
    // 0 means not registered; the ids given out start at 1.
    int source = 0;
    short events = 0;
    std::string out;
    platform::Frame shown{};
    Cursor cursor{};
    uint64_t generation = 0;
    // A read ended between the NUL and the scan code of an extended key; the next read supplies
    // the rest.
    bool pending_nul = false;
    bool dead = false;
    std::string terminal;  // the last terminal message's payload
};

struct Server {
    platform::File listener;
    int source = 0;
    int hook = 0;
    std::string path;
    // Device and inode identify the socket file, so that removal does not hit another file that
    // has since taken the same path.
    uint64_t dev = 0;
    uint64_t ino = 0;
    // Held by pointer because the background source of a client keeps its address, which must not
    // move when the list grows.
    std::vector<std::unique_ptr<Client>> clients;
    double last_tick = 0;
    unsigned writes = 0;
};

Server server;

// What the signal path needs, as plain data.
char signal_path[platform::LocalSocketPathLimit + 1] = {};
uint64_t signal_dev = 0;
uint64_t signal_ino = 0;
// 0 means that there is nothing to remove. It guards the three values above, so it is written
// after them and cleared before they change.
volatile int signal_pid = 0;
bool exit_hook_installed = false;

PeerUidReader peer_uid = platform::peer_uid;

// Notes for a sysop at a terminal, which the console covers while the door runs.
std::vector<std::string> terminal_notes;

// The door's error output is the BBS's log when it is not a terminal; on a
// terminal the note waits until the door has given the terminal back.
void note(const std::string& text) {
    std::string line = "kestrel: monitor: " + text + "\n";
    if (platform::is_terminal(2)) {
        terminal_notes.push_back(std::move(line));
        return;
    }
    (void)platform::write_to(2, line);
}

// The monitor is on unless told otherwise: an unset or empty variable leaves it on, and only off,
// no, 0 and false, in either case, turn it off.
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
    // With /bbs as working directory, "mon" becomes "/bbs/mon" and an unset variable gives "/bbs".
    // If the working directory cannot be found, the result is empty and monitor_start gives up.
    if (dir.empty() || dir[0] != '/') {
        const std::string cwd = platform::working_directory();
        if (cwd.empty()) return {};
        dir = dir.empty() ? cwd : cwd + "/" + dir;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Characters other than letters, digits, dash and underscore turn into underscores, so a slash in
// a door name cannot point into another directory. An empty text gives the fallback.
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
bool path_free(const std::string& path) {
    const platform::Result<platform::FileInfo> st = platform::link_info(path);
    // Nothing at the path is the good case; another error counts as not free.
    if (!st.ok()) return st.error().number == ENOENT;
    if (st->type != platform::FileType::Socket || st->uid != platform::own_uid()) {
        note(path + " is in the way");
        return false;
    }
    const platform::SocketAnswer answer = platform::probe_local_socket(path);
    if (answer == platform::SocketAnswer::Served) {
        note("another door serves " + path +
             ", so this one's console cannot be watched: is one node number "
             "given to two doors? Give each node its own number, or start this door with KESTREL_MONITOR_DIR "
             "set to a directory of its own (KESTREL_MONITOR=off runs it without a monitor)");
        return false;
    }
    // Only a refused connection shows that nobody listens any more. The old file must then really
    // go, since a socket cannot be bound to a path that exists.
    if (answer != platform::SocketAnswer::Refused) return false;
    return platform::remove_file(path).ok();
}

void remember_for_signals(const std::string& path, uint64_t dev, uint64_t ino) {
    // Cleared first and set last: a signal that arrives during the copy finds 0 and leaves the
    // half-written path alone. The path fits because monitor_start has checked its length.
    signal_pid = 0;
    std::memcpy(signal_path, path.c_str(), path.size() + 1);
    signal_dev = dev;
    signal_ino = ino;
    signal_pid = platform::process_id();
}

// One byte of type, then the payload's length, low byte first: 300 goes out as 44 and 1. The
// length must match exactly what the caller appends, or the monitor would lose its place in the
// stream.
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
    // A node that is not a number, or does not fit 16 bits, is sent as 0.
    const long node = std::strtol(SB.NODE.c_str(), nullptr, 10);
    const auto n = static_cast<uint16_t>(node < 0 || node > 0xFFFF ? 0 : node);
    // The 3 counts the version byte and the two bytes of the node number.
    put_header(c.out, mp::Hello, 3 + name.size());
    c.out += static_cast<char>(mp::Version);
    c.out += static_cast<char>(n & 0xFF);
    c.out += static_cast<char>(n >> 8);
    c.out += name;
}

// The payload of a terminal message for the caller as it is now.
std::string terminal_payload() {
    // Columns, then rows, each as two bytes with the low one first, then the character set's name:
    // 80 by 25 starts with 80, 0, 25, 0. Negative sizes are sent as 0.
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
    // Lets monitor_push call this every time: an unchanged payload costs no message.
    if (payload == c.terminal) return;
    c.terminal = payload;
    put_header(c.out, mp::Terminal, payload.size());
    c.out += payload;
}

// send_screen announces a fixed length but writes one cell per frame entry, so the two counts have
// to agree.
static_assert(mp::ScreenCells == std::tuple_size_v<platform::Frame>);

// Also renews the cursor, frame and generation kept for this monitor, which are the base for its
// next changes.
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
        // Each run is three bytes of position and count, then two bytes per cell: one changed cell
        // costs 5 bytes, a run of 80 costs 163.
        runs += static_cast<char>(run.row);
        runs += static_cast<char>(run.col);
        runs += static_cast<char>(run.count);
        for (int k = 0; k < run.count; ++k) put_cell(runs, s.cell(run.row, run.col + k));
    });
    const Cursor cursor = cursor_of(s);
    // Noted even if nothing turns out to differ, so that monitor_push does not compare the same
    // screen again.
    c.generation = s.generation();
    if (runs.empty() && cursor == c.cursor) return;
    // Scattered changes can need as many bytes as a full screen, or more; then the full screen is
    // sent instead.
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
    // A socket with room is ready for output at once, so asking for POLLOUT with nothing to send
    // would wake every wait.
    const short events = static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT));
    if (c.source && c.events == events) return;
    // The events are fixed when a source is registered, so a change means a new source. This may
    // happen inside the service of the old one; wait_for runs a copy of the function, which
    // outlives the removal.
    if (c.source) platform::remove_background_source(c.source);
    Client* client = &c;
    c.events = events;
    c.source = platform::add_background_source(
        {c.socket.fd(), events, [client](short revents) { serve_client(*client, revents); }});
}

// Sends until the buffer is empty or the socket takes no more, leaving the rest for POLLOUT or the
// next push. The client is only marked dead here, as callers may be walking the list or still hold
// a reference to it.
void flush(Client& c) {
    while (!c.out.empty()) {
        const platform::Result<std::size_t> n = platform::send_some(c.socket, c.out.data(), c.out.size());
        if (!n.ok()) {
            c.dead = true;
            return;
        }
        if (*n == 0) break;
        c.out.erase(0, *n);
    }
    // A monitor that does not read is dropped, so its backlog cannot grow without end.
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
    char buf[KeyChunk];
    const platform::Result<std::size_t> n = platform::receive_some(c.socket, buf, sizeof buf);
    // Normal when monitor_tick asks without having polled first.
    if (!n.ok() && platform::would_block(n.error())) return;
    // Zero bytes mean that the monitor has closed its end.
    if (!n.ok() || *n == 0) {
        c.dead = true;
        return;
    }
    for (std::size_t i = 0; i < *n; ++i) {
        const auto b = static_cast<uint8_t>(buf[i]);
        // The bytes 0 and 68 become the extended key 68, even when they arrive in separate reads.
        // A second NUL or a key that is not allowed is swallowed along with its NUL; other bytes
        // are keys as they stand.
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
    // The source goes before the descriptor is closed, so that no wait polls a closed number or
    // one already in use for something else.
    if (c.source) platform::remove_background_source(c.source);
    c.socket.close();
}

// Erasing destroys the Client, so a reference to a dead one must not be used after this call.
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
    // A hang-up or error also goes to take_keys, where the read reports the end. The flush above
    // may already have marked the client dead.
    if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR))) take_keys(c);
    // Must stay the last step, since it may free c itself.
    sweep();
}

void accept_monitors() {
    // Bounded, so that a stream of connections cannot hold the door here.
    for (int i = 0; i < MaxMonitors; ++i) {
        platform::Result<platform::File> peer = platform::accept_local(server.listener);
        if (!peer.ok()) {
            const int err = peer.error().number;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // The listener would stay ready and wake every wait.
                note("out of descriptors; monitor closed");
                monitor_stop();
            }
            return;
        }
        uint32_t uid = 0;
        // Only programs of the door's own user are let in, and no more than MaxMonitors at a time.
        if (!peer_uid(peer->fd(), uid) || uid != platform::own_uid() ||
            static_cast<int>(server.clients.size()) >= MaxMonitors)
            continue;
        auto c = std::make_unique<Client>();
        c->socket = std::move(*peer);
        send_hello(*c);
        send_screen(*c, screen());
        send_terminal(*c, terminal_payload());
        // The reference is taken before the move leaves c empty. The client joins the list before
        // flush, so that sweep finds it if the first send fails.
        Client& added = *c;
        server.clients.push_back(std::move(c));
        flush(added);
    }
    sweep();
}

}  // namespace

std::string monitor_socket_name(const std::string& progb, const std::string& node) {
    std::string door = progb;
    // Otherwise name_part would turn the closing dot into an underscore: "GAME." gives "GAME", not
    // "GAME_".
    if (!door.empty() && door.back() == '.') door.pop_back();
    return std::string(mp::SocketPrefix) + name_part(door, "DOOR") + mp::SocketNodeMark + name_part(node, "0") +
           mp::SocketSuffix;
}

void monitor_start() {
    // The console tells the server of its writes, its shutdown and a fatal signal.
    static constexpr ConsoleWatcher watcher{monitor_tick, monitor_stop, monitor_terminal_notes, monitor_signal_unlink};
    // Set before the checks, so the console has its watcher even when no socket is opened, and
    // notes such as a path already in use still reach the sysop. Called again with the listener
    // open, the function does no more than this.
    watch_console(&watcher);
    if (server.listener.is_open() || !monitor_enabled()) return;
    const std::string dir = monitor_directory();
    if (dir.empty()) return;
    const std::string path = (dir == "/" ? "" : dir) + "/" + monitor_socket_name(SB.PROGB, SB.NODE);
    if (path.size() > platform::LocalSocketPathLimit) {
        note("socket path too long: " + path);
        return;
    }
    if (!path_free(path)) return;

    platform::FileInfo st;
    platform::Result<platform::File> listener = platform::listen_local(path, 4, st);
    if (!listener.ok()) {
        note("cannot open " + listener.error().detail);
        return;
    }
    server.listener = std::move(*listener);
    server.path = path;
    server.dev = st.device;
    server.ino = st.inode;
    remember_for_signals(path, st.device, st.inode);
    // A function given to atexit cannot be withdrawn, so it is registered once however often the
    // monitor is restarted.
    if (!exit_hook_installed) {
        std::atexit(monitor_signal_unlink);
        exit_hook_installed = true;
    }
    server.source = platform::add_background_source({server.listener.fd(), POLLIN, [](short) { accept_monitors(); }});
    server.hook = platform::add_before_wait_hook([] { monitor_push(); });
}

// Hands over the notes and leaves the list empty, so each is shown once.
std::vector<std::string> monitor_terminal_notes() { return std::exchange(terminal_notes, {}); }

// Clients are dropped directly here, without the dead mark, since the whole list goes. At the end
// the server is back to its initial state, so a second call finds no sources, no listener and
// nothing to remove.
void monitor_stop() {
    monitor_push();  // the last screen, as far as it goes without waiting
    for (auto& c : server.clients) drop(*c);
    server.clients.clear();
    if (server.source) platform::remove_background_source(server.source);
    if (server.hook) platform::remove_before_wait_hook(server.hook);
    if (server.listener.is_open()) {
        server.listener.close();
        platform::remove_if_same(server.path.c_str(), server.dev, server.ino);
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
        // The generation spares a comparison of all cells when the screen has not changed.
        if (s.generation() != c->generation) send_changes(*c, s);
        send_terminal(*c, terminal);
        // Called even without news, to retry what the socket would not take before.
        flush(*c);
    }
    sweep();
}

// Serves monitors while the door writes without waiting, when neither the sources nor the hook
// would run. Both limits apply: the 32nd write and a tenth of a second since the last round.
void monitor_tick() {
    if (!server.listener.is_open()) return;
    // Console writes come thousands a second during a long file: look at
    // the clock on every 32nd only.
    if (++server.writes % 32 != 0) return;
    const double now = platform::clock().now();
    if (now - server.last_tick < TickInterval) return;
    server.last_tick = now;
    accept_monitors();
    // accept_monitors closes the monitor when descriptors run out.
    if (!server.listener.is_open()) return;
    for (auto& c : server.clients)
        if (!c->dead) take_keys(*c);
    monitor_push();
}

void monitor_signal_unlink() {
    // A forked child inherits these values but has another process id, so its exit does not remove
    // the socket of the door.
    if (signal_pid == 0 || signal_pid != platform::process_id()) return;
    platform::remove_if_same(signal_path, signal_dev, signal_ino);
    signal_pid = 0;
}

// Empty while no monitor socket is open.
const std::string& monitor_socket_path() { return server.path; }

int monitor_count() { return static_cast<int>(server.clients.size()); }

// Null brings back the platform's own reader.
void set_monitor_peer_uid_reader(PeerUidReader reader) { peer_uid = reader ? reader : platform::peer_uid; }

}  // namespace kestrel::detail
