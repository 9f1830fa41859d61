// Numbered channels shared by door and toolkit: 1 the door configuration file,
// 2 the toolkit's work channel, 3 the serial line, 4 the console, 5 and up the
// door's own files. Every operation throws Failure on error.
//
// File names may come from a DOS system in any case: a name is looked up as
// given and, when absent, case-insensitively in its directory.
//
// No open waits on a FIFO, and a channel is only ever a regular file: a
// FIFO, device or socket under a file's name is failure 75.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api.h"

namespace kestrel::channels {

inline constexpr int16_t ConfigChannel = 1;
inline constexpr int16_t WorkChannel = 2;
inline constexpr int16_t SerialChannel = 3;
inline constexpr int16_t ConsoleChannel = 4;
inline constexpr int16_t MaxChannel = 15;

// Longest line or item kept; the rest of a longer one is skipped.
inline constexpr std::size_t MaxLineLength = 64 * 1024;

enum class Access { Read, Write, ReadWrite };

// Whose file a name may be.
//  Plain: the sysop's data, found in any case, symbolic links followed.
//  Private: the door's own state (totals, error log, node and high-score
//    files, drop files written back). Its last component is taken exactly
//    as written, never through a symbolic link, and it must be a regular
//    file of the door's effective user with one link. Anything else is
//    refused with failure 75 before a byte of it changes; the failure's
//    detail says why.
//  Closed: Private, and closed to other users: created 0600, or 0660 in a
//    directory with its set-group-id bit (one a group shares); an older file
//    of the door's with wider permissions is narrowed so, and the sysop is
//    told (channels::set_notice).
//  Secret: Private, and readable by the door's user alone: created 0600, and
//    an older file of the door's with wider permissions is put back to 0600.
enum class Privacy { Plain, Private, Closed, Secret };

// Where a notice for the sysop goes (a file's permissions narrowed); standard
// error until one is set.
KESTREL_API void set_notice(void (*sink)(const std::string& text));

// Opens a file for sequential reading; shared lets other nodes open it too.
KESTREL_API void open_input(int16_t ch, const std::string& path, bool shared = false, Privacy privacy = Privacy::Plain);
// Opens a file for writing, created or truncated.
KESTREL_API void open_output(int16_t ch, const std::string& path, Privacy privacy = Privacy::Plain);
// Opens a file for writing at its end, created when missing.
KESTREL_API void open_append(int16_t ch, const std::string& path, Privacy privacy = Privacy::Plain);
// Opens a file of fixed-length records.
KESTREL_API void open_random(int16_t ch, const std::string& path, std::size_t record_length, Access access,
                             bool shared = false, Privacy privacy = Privacy::Plain);

KESTREL_API bool is_open(int16_t ch);
// True when a sequential channel has nothing more to read.
KESTREL_API bool at_end(int16_t ch);
// Closes a channel; a channel not open is left alone.
KESTREL_API void close(int16_t ch);
// Closes channels first to last.
KESTREL_API void close_range(int16_t first, int16_t last);
// Closes every file channel.
KESTREL_API void close_all();

// Sequential reading: a whole line (CR LF or LF), a list item, a number item.
KESTREL_API std::string read_line(int16_t ch);
KESTREL_API void read_line(int16_t ch, std::string& line);  // into line, keeping its storage
// The next line onto the end of text; false, text as it was, at the end.
KESTREL_API bool append_line(int16_t ch, std::string& text);
KESTREL_API std::string read_item(int16_t ch);
KESTREL_API double read_number(int16_t ch);

// Sequential writing: text followed by CR LF; raw bytes.
KESTREL_API void write_line(int16_t ch, const std::string& text);
KESTREL_API void write_bytes(int16_t ch, const std::string& bytes);

// Random access: record n (from 1) of the channel's record length. A record
// past the end reads as NUL bytes; writing extends the file.
// With require_whole, a record that the file does not hold completely is
// failure 62.
KESTREL_API std::string get_record(int16_t ch, long record, bool require_whole = false);
KESTREL_API void put_record(int16_t ch, long record, const std::string& data);
KESTREL_API std::size_t record_length(int16_t ch);  // of a random-access channel

// The open file's length in bytes.
KESTREL_API long length(int16_t ch);
// Cuts the file of a channel open for writing to its first length bytes.
KESTREL_API void truncate(int16_t ch, long length);

// Writes what the channel's file holds through to the disk, and the file's
// directory entry too when this open created it, so that neither is lost
// with the power.
KESTREL_API void sync(int16_t ch);

// Whole-file locks; a conflict is failure 70 at once, never a wait.
KESTREL_API void lock(int16_t ch);
KESTREL_API void unlock(int16_t ch);
// lock() that waits out a conflict for up to wait_seconds, in the kernel:
// the waiting nodes queue there, first come first served, and each lock let
// go passes to the next at once. The sysop's keys are served at least every
// LockWaitSlice meanwhile; a conflict that outlasts the wait is failure 70.
inline constexpr double LockWaitSlice = 0.2;
KESTREL_API void lock(int16_t ch, double wait_seconds);
// lock(ch, wait_seconds) of the one byte at offset byte, which the file need
// not hold: it conflicts with the same byte's lock and with whole-file locks
// only. unlock() lets it go. Many nodes that wait for one whole-file lock at
// once can first queue for one byte of a few (a node's byte by its number),
// so that few of them wait in the kernel for the same lock.
KESTREL_API void lock_byte(int16_t ch, long byte, double wait_seconds);
// lock() that tells of a conflict instead of failing on it.
KESTREL_API bool try_lock(int16_t ch);

// Whether the channel's file is still the one path names (not removed or
// replaced since it was opened).
KESTREL_API bool named_by(int16_t ch, const std::string& path, Privacy privacy = Privacy::Plain);

// Files by name. A Plain name is looked up in any case; a private one exactly,
// and it exists when anything at all has its name (so that a link or FIFO in
// its place is refused when opened, not replaced).
KESTREL_API std::string resolve(const std::string& path);  // the existing spelling, or path itself
KESTREL_API bool exists(const std::string& path, Privacy privacy = Privacy::Plain);  // Plain: an ordinary file
KESTREL_API long file_length(const std::string& path);                               // in bytes
// Failure 53 when missing. synced: the removal is on the disk on return.
KESTREL_API void remove_file(const std::string& path, Privacy privacy = Privacy::Plain, bool synced = false);
// The ordinary files whose names match pattern (* and ? in its last
// component), in any case, with pattern's directory in front.
KESTREL_API std::vector<std::string> matching(const std::string& pattern);
KESTREL_API void create_empty(const std::string& path);  // created or truncated

}  // namespace kestrel::channels
