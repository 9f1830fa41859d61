// The remote sysop console: while a door runs, kestrel-monitor may attach to
// its 80 x 25 console through a Unix-domain socket, watch it and type keys.
//
// Socket: <dir>/.kestrel-<door>-node<node>.sock, where dir is
// KESTREL_MONITOR_DIR (default the working directory at start-up), door is
// PROGB$ without its dot and node is NODE$ (characters other than letters,
// digits, "-" and "_" become "_"). KESTREL_MONITOR=off (or no, 0, false)
// disables it. The file is mode 0600 and only a peer of the door's own user
// (SO_PEERCRED) is served; others are closed at once.
//
// Door to monitor: messages of a type byte, a 16-bit little-endian payload
// length, then the payload. Every screen message begins with the cursor:
// row (1-25), column (1-80), visible (0/1), shape start, shape stop.
//   'H' hello:   protocol version (1), node (16-bit LE), PROGNAME$ (up to 64 bytes)
//   'S' screen:  cursor, then 80 x 25 cells row by row, each character, attribute
//   'C' changes: cursor, then runs of row, column, count (1-80, inside the row)
//                and count cells
//   'T' the caller's terminal: columns and rows of its window (16-bit LE
//                each, 0 unknown), then its character set's name ("CP437",
//                "UTF-8", or "local" for a local caller; up to 16 bytes)
// On attach the door sends 'H', 'S' and 'T'; afterwards 'C' (or 'S' when that
// is shorter) whenever the screen changed, and 'T' whenever the terminal did.
// A monitor skips types it does not know.
//
// Monitor to door: keys in PC form, a byte stream: an ordinary key is its
// character (1-255), an extended key is NUL followed by the scan code. F5
// (the shell) is dropped while the door's console has no terminal: the shell
// would run on the door's standard input and output, perhaps the caller's line.
//
// The door never waits for a monitor: the sockets are non-blocking, and a
// monitor whose unsent output passes ClientBufferLimit is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::detail {

namespace monitor_protocol {
inline constexpr uint8_t Version = 1;
inline constexpr uint8_t Hello = 'H';
inline constexpr uint8_t Screen = 'S';
inline constexpr uint8_t Changes = 'C';
inline constexpr uint8_t Terminal = 'T';
inline constexpr std::size_t MaxCharsetBytes = 16;
inline constexpr std::size_t HeaderBytes = 3;
inline constexpr std::size_t CursorBytes = 5;
inline constexpr std::size_t RunHeaderBytes = 3;
inline constexpr std::size_t CellBytes = 2;
inline constexpr std::size_t ScreenCells = 80 * 25;
inline constexpr std::size_t ScreenPayload = CursorBytes + ScreenCells * CellBytes;
inline constexpr std::size_t MaxNameBytes = 64;
inline constexpr char SocketPrefix[] = ".kestrel-";
inline constexpr char SocketNodeMark[] = "-node";
inline constexpr char SocketSuffix[] = ".sock";
}  // namespace monitor_protocol

inline constexpr std::size_t ClientBufferLimit = 64 * 1024;
inline constexpr int MaxMonitors = 8;

// ".kestrel-<door>-node<node>.sock" for PROGB$ and NODE$.
std::string monitor_socket_name(const std::string& progb, const std::string& node);

// Opens the node's socket when the setting allows; a failure is noted on the
// error output and the door runs without it.
void monitor_start();
// Drops every monitor, closes the socket and removes its file.
void monitor_stop();
// The notes kept for a sysop at a terminal, to write once the console has
// given the terminal back.
std::vector<std::string> monitor_terminal_notes();
// Brings every attached monitor up to date (before each wait).
void monitor_push();
// During output: takes keys and pushes the screen, at most ten times a second.
void monitor_tick();
// For a fatal signal: removes the socket file; async-signal-safe.
void monitor_signal_unlink();

// The socket's path while it is open, else empty; monitors attached.
const std::string& monitor_socket_path();
int monitor_count();

// How a peer's user id is read (SO_PEERCRED); tests put another in.
using PeerUidReader = bool (*)(int fd, uint32_t& uid);
void set_monitor_peer_uid_reader(PeerUidReader reader);  // nullptr: SO_PEERCRED

}  // namespace kestrel::detail
