#include "kestrel/channels.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrel/failure.h"
#include "kestrel/numbers.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "util/channel_lines.h"
#include "util/dos_names.h"
#include "util/lock_wait.h"

namespace kestrel::channels {

namespace {

enum class Kind : uint8_t { Closed, Input, Output, Append, Random };

struct FileChannel {
    Kind kind = Kind::Closed;
    platform::File file;
    std::string path;
    std::size_t record_length = 0;
    bool locked = false;
    bool created = false;  // by this open, its directory entry not yet synced
    // Sequential input: a window of the file and the position in it.
    std::string buf;
    std::size_t pos = 0;
    std::size_t window = 0;  // the size of the next read
    // Nothing more is to be read from fd, though the window may still hold unread bytes.
    bool source_done = false;
};

// Indexed by channel number. Slot 0 and the serial and console slots stay Closed, because every
// open goes through get, which refuses them.
std::array<FileChannel, MaxChannel + 1> table;

constexpr char DosEof = 0x1A;

[[noreturn, gnu::cold, gnu::noinline]] void fail_channel(int16_t code, int16_t ch) {
    raise_failure(code, "channel " + std::to_string(ch));
}

FileChannel& get(int16_t ch) {
    if (ch < 1 || ch > MaxChannel || ch == SerialChannel || ch == ConsoleChannel) fail_channel(fail::BadFileName, ch);
    return table[static_cast<std::size_t>(ch)];
}

// An open channel is never closed implicitly: the caller must close it before using the number
// again.
FileChannel& open_channel(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind != Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch) + " already open");
    return c;
}

// A Closed channel fails here too, since callers ask for Input or Random.
FileChannel& expect(int16_t ch, Kind kind) {
    FileChannel& c = get(ch);
    if (c.kind != kind) fail_channel(fail::BadFileMode, ch);
    return c;
}

[[noreturn]] void fail_errno(int err, const std::string& what) {
    int16_t code = failure_code_of_errno(err);
    if (err == ENOENT) {
        // A missing directory on the way is "path not found".
        auto slash = what.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            const platform::Result<platform::FileInfo> dir = platform::path_info(what.substr(0, slash));
            if (!dir.ok() || !dir->directory()) code = fail::PathNotFound;
        }
    }
    raise_failure(code, what + ": " + std::strerror(err));
}

// The name a file is opened by. A private file's directory is found in any
// case, but its own name is taken as written: a twin in another case never
// stands in for it.
std::string name_for(const std::string& path, Privacy privacy) {
    // A plain path is resolved whole. For a private "Data/Users.dat" only "Data" is resolved and
    // "/Users.dat" is put back unchanged.
    if (privacy == Privacy::Plain) return resolve(path);
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return path;
    return resolve(path.substr(0, slash)) + path.substr(slash);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    raise_failure(fail::PathFileAccess, path + " refused: " + why);
}

void notice_on_stderr(const std::string& text) { (void)platform::write_to(2, text + "\n"); }

void (*notice_sink)(const std::string&) = notice_on_stderr;

// The permissions a closed file may have: the group's too where the
// directory is shared by its set-group-id bit.
uint32_t closed_mode(const std::string& path) {
    constexpr uint32_t SetGroupId = 02000;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const platform::Result<platform::FileInfo> st = platform::path_info(dir);
    return st.ok() && (st->mode & SetGroupId) ? 0660 : 0600;
}

std::string octal(uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens without waiting on a FIFO and without taking a terminal. A private
// file is checked before anything of it changes, so a truncation waits for
// the checks.
platform::File open_fd(const std::string& path, platform::OpenOptions how, Privacy privacy) {
    if (path.empty() || path.find('\0') != std::string::npos) raise_failure(fail::BadFileName, "empty file name");
    const bool own = privacy != Privacy::Plain;
    const bool truncate = how.truncate;
    const uint32_t mode = privacy == Privacy::Secret ? 0600 : privacy == Privacy::Closed ? closed_mode(path) : 0644;
    how.perms = mode;
    how.truncate = false;
    how.regular_only = true;
    how.own_only = own;
    platform::Result<platform::File> opened = platform::open_file(path, how);
    if (!opened.ok()) {
        const platform::Error& e = opened.error();
        if (e.kind != platform::Error::Kind::Refused) fail_errno(e.number, path);
        if (e.number == EISDIR) raise_failure(fail::PathFileAccess, path + ": is a directory");
        refuse(path, e.detail);
    }
    platform::File file = std::move(*opened);
    const platform::FileInfo& st = file.info_when_opened();
    if (own) {
        if (privacy == Privacy::Secret && (st.mode & 07077) != 0)
            if (platform::Status narrowed = file.set_mode(st.mode & 0700); !narrowed.ok())
                fail_errno(narrowed.error().number, path);
        if (privacy == Privacy::Closed && (st.mode & ~mode) != 0) {
            const uint32_t narrowed = st.mode & mode;
            if (platform::Status set = file.set_mode(narrowed); !set.ok()) fail_errno(set.error().number, path);
            notice_sink(path + " was open to more than the door's user (mode " + octal(st.mode) + "): narrowed to " +
                        octal(narrowed));
        }
    }
    if (truncate)
        if (platform::Status emptied = file.truncate(0); !emptied.ok()) fail_errno(emptied.error().number, path);
    return file;
}

platform::OpenOptions reading() { return {}; }

// For writing, made when absent.
platform::OpenOptions writing(platform::OpenOptions::Access access, bool truncate, bool append) {
    platform::OpenOptions o;
    o.access = access;
    o.create = true;
    o.truncate = truncate;
    o.append = append;
    return o;
}

// The window of a file read at once: a display file goes out in pieces this
// size. It starts small and doubles while reads fill it, so that a short file
// costs no more memory than its own size.
constexpr std::size_t FirstWindow = 4096;
constexpr std::size_t InputWindow = 65536;

// Makes sure at least one byte is buffered; false at the end of the data.
bool fill(FileChannel& c) {
    if (c.pos < c.buf.size()) return true;
    if (c.source_done) return false;
    c.window = c.window == 0 ? FirstWindow : c.window;
    c.buf.resize(c.window);
    c.pos = 0;
    const platform::Result<std::size_t> n = c.file.read(c.buf.data(), c.buf.size());
    if (!n.ok()) {
        c.buf.clear();
        fail_errno(n.error().number, c.path);
    }
    if (*n == c.window && c.window < InputWindow) c.window *= 2;
    c.buf.resize(*n);
    // A DOS end-of-file mark ends the text.
    auto eof = c.buf.find(DosEof);
    if (eof != std::string::npos) {
        c.buf.resize(eof);
        c.source_done = true;
    }
    if (c.buf.empty()) c.source_done = true;
    return !c.buf.empty();
}

// The cast keeps byte 0xFF at 255, distinct from the -1 that means the end.
int peek(FileChannel& c) { return fill(c) ? static_cast<unsigned char>(c.buf[c.pos]) : -1; }

// Call only after peek has returned a byte; nothing here checks the window's end.
void advance(FileChannel& c) { ++c.pos; }

// Writes bytes whole. On an appended file a write that fails part-way is
// taken back, so a reader never meets half a record.
void write_all(FileChannel& c, const std::string& bytes) {
    int64_t before = -1;
    if (c.kind == Kind::Append) {
        const platform::Result<platform::FileInfo> st = c.file.info();
        if (st.ok()) before = st->size;
    }
    const platform::Status wrote = c.file.write_all(bytes);
    if (wrote.ok()) return;
    // When the taking back fails the partial write stays; the failure is
    // reported all the same.
    if (before >= 0) (void)c.file.truncate(before);
    fail_errno(wrote.error().number, c.path);
}

// A read-only descriptor can only take a shared lock.
platform::LockKind lock_kind(const FileChannel& c) {
    return c.file.read_only() ? platform::LockKind::Shared : platform::LockKind::Exclusive;
}

// False when another open file holds a conflicting lock. A lock of len bytes
// from start; 0 and 0 is the whole file.
bool set_lock(FileChannel& c, long start = 0, long len = 0) {
    const platform::Result<bool> taken = c.file.try_lock(lock_kind(c), start, len);
    if (!taken.ok()) fail_errno(taken.error().number, c.path);
    return *taken;
}

// Skips blanks, and line ends too when lines is set.
void skip_blanks(FileChannel& c, bool lines) {
    for (int b = peek(c); b == ' ' || (lines && (b == '\r' || b == '\n')); b = peek(c)) advance(c);
}

// After an item: blanks, then one comma or one line end.
void skip_separator(FileChannel& c) {
    // Any byte before the separator is dropped, not only blanks: after the quoted item in "A"x,B
    // the x goes and the next read starts at B.
    for (int b = peek(c); b >= 0; b = peek(c)) {
        advance(c);
        if (b == ',' || b == '\n') return;
        if (b == '\r') {
            if (peek(c) == '\n') advance(c);
            return;
        }
    }
}

}  // namespace

void open_input(int16_t ch, const std::string& path, bool /*shared*/, Privacy privacy) {
    FileChannel& c = open_channel(ch);
    std::string real = name_for(path, privacy);
    c.file = open_fd(real, reading(), privacy);
    c.kind = Kind::Input;
    c.path = real;
    c.buf.clear();
    c.pos = 0;
    c.window = 0;
    c.source_done = false;
}

namespace {

// A channel for writing, made when absent: emptied, or appended to.
void open_writing(int16_t ch, const std::string& path, Privacy privacy, Kind kind) {
    FileChannel& c = open_channel(ch);
    std::string real = name_for(path, privacy);
    const bool fresh = platform::path_absent(real);
    c.file = open_fd(real, writing(platform::OpenOptions::Access::Write, kind == Kind::Output, kind == Kind::Append),
                     privacy);
    c.created = fresh;
    c.kind = kind;
    c.path = real;
}

}  // namespace

void open_output(int16_t ch, const std::string& path, Privacy privacy) {
    open_writing(ch, path, privacy, Kind::Output);
}

void open_append(int16_t ch, const std::string& path, Privacy privacy) {
    open_writing(ch, path, privacy, Kind::Append);
}

void open_random(int16_t ch, const std::string& path, std::size_t record_length, Access access, bool /*shared*/,
                 Privacy privacy) {
    FileChannel& c = open_channel(ch);
    if (record_length == 0 || record_length > (1u << 20)) raise_failure(fail::BadRecordNumber, "record length");
    std::string real = name_for(path, privacy);
    using Mode = platform::OpenOptions::Access;
    const platform::OpenOptions how = access == Access::Read    ? reading()
                                      : access == Access::Write ? writing(Mode::Write, false, false)
                                                                : writing(Mode::ReadWrite, false, false);
    const bool fresh = access != Access::Read && platform::path_absent(real);
    c.file = open_fd(real, how, privacy);
    c.created = fresh;
    c.kind = Kind::Random;
    c.path = real;
    c.record_length = record_length;
}

// Answers false for a number out of range instead of raising, so it can be asked about any number.
bool is_open(int16_t ch) {
    if (ch < 1 || ch > MaxChannel) return false;
    return table[static_cast<std::size_t>(ch)].kind != Kind::Closed;
}

// May read from the file to find out. Line ends still waiting count as data, so with only "\r\n"
// left this is false and read_item still raises PastEnd.
bool at_end(int16_t ch) {
    FileChannel& c = expect(ch, Kind::Input);
    return peek(c) < 0;
}

void close(int16_t ch) {
    if (ch < 1 || ch > MaxChannel) return;
    FileChannel& c = table[static_cast<std::size_t>(ch)];
    if (c.kind == Kind::Closed) return;
    c = FileChannel{};  // closing the descriptor drops its lock
}

void close_range(int16_t first, int16_t last) {
    for (int16_t ch = first; ch <= last; ++ch) close(ch);
}

void close_all() { close_range(1, MaxChannel); }

std::string read_line(int16_t ch) {
    std::string line;
    read_line(ch, line);
    return line;
}

namespace {

// The line at the channel's position onto the end of text; a CR belongs to
// the line end only when LF follows it.
void take_line(FileChannel& c, std::string& text) {
    // The length limit and the CR check count from here, so text the caller already had is neither
    // measured nor trimmed.
    const std::size_t start = text.size();
    // Whole stretches up to the line end at a time.
    while (fill(c)) {
        const char* from = c.buf.data() + c.pos;
        const std::size_t avail = c.buf.size() - c.pos;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', avail));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - from) : avail;
        const std::size_t kept = text.size() - start;
        // Bytes past MaxLineLength are consumed but not kept, so the next read starts at the next
        // line and not in the tail of this one.
        if (kept < MaxLineLength) text.append(from, std::min(take, MaxLineLength - kept));
        c.pos += take;
        if (lf) {
            ++c.pos;
            break;
        }
    }
    if (text.size() > start && text.back() == '\r') text.pop_back();
}

}  // namespace

void read_line(int16_t ch, std::string& line) {
    FileChannel& c = expect(ch, Kind::Input);
    // Raised before line is cleared, so at the end the caller's string keeps its old value.
    if (peek(c) < 0) raise_failure(fail::PastEnd, c.path);
    line.clear();
    take_line(c, line);
}

std::size_t append_plain_lines(int16_t ch, std::string& text, std::size_t max_lines, std::size_t room, bool& wide) {
    FileChannel& c = expect(ch, Kind::Input);
    std::size_t taken = 0;
    while (taken < max_lines && room > 0 && fill(c)) {
        const char* from = c.buf.data() + c.pos;
        std::size_t lines = 0;
        const std::size_t end = plain_lines_end(from, std::min(c.buf.size() - c.pos, room), max_lines - taken, lines,
                                                wide);
        if (end == 0) break;
        text.append(from, end);
        c.pos += end;
        room -= end;
        taken += lines;
        // A line the window ends in is read by append_line().
        if (c.pos < c.buf.size()) break;
    }
    return taken;
}

bool append_line(int16_t ch, std::string& text) {
    FileChannel& c = expect(ch, Kind::Input);
    // The end is an ordinary answer here, with text untouched, where read_line raises PastEnd.
    if (!fill(c)) return false;
    take_line(c, text);
    return true;
}

// Reads one comma-separated item, passing over blank lines first. From   AB ,"C,D" the first call
// stops at the comma and trims to AB; the second keeps the comma inside the quotes and gives C,D.
std::string read_item(int16_t ch) {
    FileChannel& c = expect(ch, Kind::Input);
    skip_blanks(c, true);
    if (peek(c) < 0) raise_failure(fail::PastEnd, c.path);
    std::string item;
    if (peek(c) == '"') {
        advance(c);
        // A line end closes the item even without a second quote, so a missing quote cannot
        // swallow the following lines.
        for (int b = peek(c); b >= 0 && b != '"' && b != '\r' && b != '\n'; b = peek(c)) {
            advance(c);
            if (item.size() < MaxLineLength) item += static_cast<char>(b);
        }
        if (peek(c) == '"') advance(c);
        skip_separator(c);
        return item;
    }
    for (int b = peek(c); b >= 0 && b != ',' && b != '\r' && b != '\n'; b = peek(c)) {
        advance(c);
        if (item.size() < MaxLineLength) item += static_cast<char>(b);
    }
    skip_separator(c);
    // Only an unquoted item loses its trailing spaces; one made of nothing but spaces becomes
    // empty.
    auto end = item.find_last_not_of(' ');
    item.erase(end == std::string::npos ? 0 : end + 1);
    return item;
}

double read_number(int16_t ch) {
    FileChannel& c = expect(ch, Kind::Input);
    skip_blanks(c, true);
    if (peek(c) < 0) raise_failure(fail::PastEnd, c.path);
    std::string text;
    for (int b = peek(c); b >= 0 && b != ' ' && b != ',' && b != '\r' && b != '\n'; b = peek(c)) {
        advance(c);
        // Longer text is read to its end but cut at 64 characters, which keeps the channel at the
        // next item.
        if (text.size() < 64) text += static_cast<char>(b);
    }
    skip_separator(c);
    // Only a text that starts with a number is one; anything else is a type mismatch.
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // For "-.5" the sign moves i to 1 and the point to 2, where the 5 passes. A lone "." runs out
    // of text and is a mismatch, as is an empty item.
    if (i < text.size() && text[i] == '.') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        raise_failure(fail::TypeMismatch, c.path + ": not a number");
    return numeric_value(text);
}

// Adds CR LF in the same write as the text, so on an appended file a failure takes back both.
void write_line(int16_t ch, const std::string& text) { write_bytes(ch, text + "\r\n"); }

void write_bytes(int16_t ch, const std::string& bytes) {
    FileChannel& c = get(ch);
    if (c.kind != Kind::Output && c.kind != Kind::Append)
        raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    write_all(c, bytes);
}

std::string get_record(int16_t ch, long record, bool require_whole) {
    FileChannel& c = expect(ch, Kind::Random);
    if (record < 1) raise_failure(fail::BadRecordNumber, c.path);
    std::string data(c.record_length, '\0');
    const int64_t offset = static_cast<int64_t>(record - 1) * static_cast<int64_t>(c.record_length);
    const platform::Result<std::size_t> done = c.file.read_at(data.data(), data.size(), offset);
    if (!done.ok()) fail_errno(done.error().number, c.path);
    if (require_whole && *done < data.size()) raise_failure(fail::PastEnd, c.path + ": short record");
    return data;
}

void put_record(int16_t ch, long record, const std::string& data) {
    FileChannel& c = expect(ch, Kind::Random);
    if (record < 1) raise_failure(fail::BadRecordNumber, c.path);
    std::string rec = data;
    rec.resize(c.record_length, ' ');
    const int64_t offset = static_cast<int64_t>(record - 1) * static_cast<int64_t>(c.record_length);
    const platform::Status wrote = c.file.write_all_at(rec, offset);
    if (!wrote.ok()) fail_errno(wrote.error().number, c.path);
}

std::size_t record_length(int16_t ch) { return expect(ch, Kind::Random).record_length; }

void truncate(int16_t ch, long length) {
    FileChannel& c = get(ch);
    if (c.kind != Kind::Output && c.kind != Kind::Append && c.kind != Kind::Random)
        raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    if (length < 0) raise_failure(fail::BadRecordNumber, c.path);
    if (platform::Status cut = c.file.truncate(length); !cut.ok()) fail_errno(cut.error().number, c.path);
}

namespace {

// Puts the directory entries of path's directory on the disk.
void sync_directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const platform::Result<platform::Dir> d = platform::Dir::open(dir);
    if (!d.ok()) fail_errno(d.error().number, dir);
    if (platform::Status synced = d->sync(); !synced.ok()) fail_errno(synced.error().number, dir);
}

}  // namespace

void sync(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    // The bytes and what finding them needs (the length), not the times: a
    // record rewritten in place then costs no journal commit.
    if (platform::Status synced = c.file.sync(true); !synced.ok()) fail_errno(synced.error().number, c.path);
    if (!c.created) return;
    sync_directory_of(c.path);
    c.created = false;
}

long length(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    const platform::Result<platform::FileInfo> st = c.file.info();
    if (!st.ok()) fail_errno(st.error().number, c.path);
    return static_cast<long>(st->size);
}

bool named_by(int16_t ch, const std::string& path, Privacy privacy) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    const platform::Result<platform::FileInfo> open_st = c.file.info();
    if (!open_st.ok()) fail_errno(open_st.error().number, c.path);
    const platform::Result<platform::FileInfo> named_st = platform::link_info(name_for(path, privacy));
    return named_st.ok() && open_st->same_file(*named_st);
}

bool try_lock_span(int16_t ch, long start, long len) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    if (!set_lock(c, start, len)) return false;
    c.locked = true;
    return true;
}

bool try_lock(int16_t ch) { return try_lock_span(ch, 0, 0); }

bool wait_for_lock(int16_t ch, double until, long start, long len) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    const platform::Result<bool> taken = c.file.wait_lock(lock_kind(c), until, start, len);
    if (!taken.ok()) fail_errno(taken.error().number, c.path);
    if (!*taken) return false;
    c.locked = true;
    return true;
}

// Tries once without waiting; use wait_for_lock where the holder may soon let go.
void lock(int16_t ch) {
    if (!try_lock(ch)) raise_failure(fail::PermissionDenied, get(ch).path + ": locked");
}

void unlock(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed || !c.locked) return;
    (void)c.file.unlock();  // every lock of this open file, a byte's too
    c.locked = false;
}

void set_notice(void (*sink)(const std::string& text)) { notice_sink = sink ? sink : notice_on_stderr; }

std::string resolve(const std::string& path) { return dos_names::resolve(path); }

bool exists(const std::string& path, Privacy privacy) {
    if (path.empty()) return false;
    if (privacy != Privacy::Plain) return platform::link_info(name_for(path, privacy)).ok();
    const platform::Result<platform::FileInfo> st = platform::path_info(resolve(path));
    return st.ok() && st->regular();
}

long file_length(const std::string& path) {
    std::string real = resolve(path);
    const platform::Result<platform::FileInfo> st = platform::path_info(real);
    if (!st.ok()) fail_errno(st.error().number, real);
    return static_cast<long>(st->size);
}

void remove_file(const std::string& path, Privacy privacy, bool synced) {
    std::string real = name_for(path, privacy);
    if (platform::Status removed = platform::remove_file(real); !removed.ok()) fail_errno(removed.error().number, real);
    if (synced) sync_directory_of(real);
}

std::vector<std::string> matching(const std::string& pattern) { return dos_names::find_files(pattern); }

void create_empty(const std::string& path) {
    std::string real = resolve(path);
    (void)open_fd(real, writing(platform::OpenOptions::Access::Write, true, false), Privacy::Plain);
}

}  // namespace kestrel::channels
