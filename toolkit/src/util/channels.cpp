#include "kestrel/channels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kestrel/failure.h"
#include "kestrel/numbers.h"
#include "platform/wait.h"
#include "util/channel_lines.h"
#include "util/dos_names.h"
#include "util/lock_wait.h"

namespace kestrel::channels {

namespace {

enum class Kind : uint8_t { Closed, Input, Output, Append, Random };

struct FileChannel {
    Kind kind = Kind::Closed;
    int fd = -1;
    std::string path;
    std::size_t record_length = 0;
    bool locked = false;
    bool created = false;  // by this open, its directory entry not yet synced
    // Sequential input: a window of the file and the position in it.
    std::string buf;
    std::size_t pos = 0;
    bool source_done = false;
};

std::array<FileChannel, MaxChannel + 1> table;

constexpr char DosEof = 0x1A;

[[noreturn, gnu::cold, gnu::noinline]] void fail_channel(int16_t code, int16_t ch) {
    raise_failure(code, "channel " + std::to_string(ch));
}

FileChannel& get(int16_t ch) {
    if (ch < 1 || ch > MaxChannel || ch == SerialChannel || ch == ConsoleChannel) fail_channel(fail::BadFileName, ch);
    return table[static_cast<std::size_t>(ch)];
}

FileChannel& open_channel(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind != Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch) + " already open");
    return c;
}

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
            struct stat st{};
            if (stat(what.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = fail::PathNotFound;
        }
    }
    raise_failure(code, what + ": " + std::strerror(err));
}

// The name a file is opened by. A private file's directory is found in any
// case, but its own name is taken as written: a twin in another case never
// stands in for it.
std::string name_for(const std::string& path, Privacy privacy) {
    if (privacy == Privacy::Plain) return resolve(path);
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return path;
    return resolve(path.substr(0, slash)) + path.substr(slash);
}

[[noreturn]] void refuse(int fd, const std::string& path, const std::string& why) {
    if (fd >= 0) ::close(fd);
    raise_failure(fail::PathFileAccess, path + " refused: " + why);
}

// Why a private file is not the door's own, or empty when it is.
std::string not_own(const struct stat& st) {
    if (st.st_uid != geteuid())
        return "it belongs to uid " + std::to_string(st.st_uid) + ", not to the door's user (uid " +
               std::to_string(geteuid()) + ")";
    if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " links";
    return {};
}

void notice_on_stderr(const std::string& text) {
    const std::string line = text + "\n";
    (void)!::write(2, line.data(), line.size());
}

void (*notice_sink)(const std::string&) = notice_on_stderr;

// The permissions a closed file may have: the group's too where the
// directory is shared by its set-group-id bit.
mode_t closed_mode(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st{};
    return stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) ? 0660 : 0600;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens without waiting on a FIFO and without taking a terminal. A private
// file is checked before anything of it changes, so O_TRUNC waits for the
// checks.
int open_fd(const std::string& path, int flags, Privacy privacy) {
    if (path.empty() || path.find('\0') != std::string::npos) raise_failure(fail::BadFileName, "empty file name");
    const bool own = privacy != Privacy::Plain;
    const bool truncate = (flags & O_TRUNC) != 0;
    if (own) flags = (flags & ~O_TRUNC) | O_NOFOLLOW;
    const mode_t mode = privacy == Privacy::Secret   ? 0600
                        : privacy == Privacy::Closed ? closed_mode(path)
                                                     : 0644;
    int fd = -1;
    struct stat st{};
    // A file removed between the open and the look at it is made afresh.
    for (int tries = 3;; --tries) {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0) {
            const int err = errno;
            if (own && err == ELOOP) refuse(-1, path, "it is a symbolic link");
            // A FIFO that nobody reads.
            if (err == ENXIO && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                refuse(-1, path, "not a regular file");
            fail_errno(err, path);
        }
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            fail_errno(err, path);
        }
        if (st.st_nlink != 0 || (flags & O_CREAT) == 0 || tries == 0) break;
        ::close(fd);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        raise_failure(fail::PathFileAccess, path + ": is a directory");
    }
    if (!S_ISREG(st.st_mode)) refuse(fd, path, "not a regular file");
    if (own) {
        if (std::string why = not_own(st); !why.empty()) refuse(fd, path, why);
        if (privacy == Privacy::Secret && (st.st_mode & 07077) != 0 && fchmod(fd, st.st_mode & 0700) != 0) {
            const int err = errno;
            ::close(fd);
            fail_errno(err, path);
        }
        if (privacy == Privacy::Closed && (st.st_mode & 07777 & ~mode) != 0) {
            const mode_t narrowed = st.st_mode & mode;
            if (fchmod(fd, narrowed) != 0) {
                const int err = errno;
                ::close(fd);
                fail_errno(err, path);
            }
            notice_sink(path + " was open to more than the door's user (mode " + octal(st.st_mode) + "): narrowed to " +
                        octal(narrowed));
        }
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        fail_errno(err, path);
    }
    return fd;
}

bool absent(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// data_only: the bytes and what finding them needs (the length), not the
// times; a record rewritten in place then costs no journal commit.
void fsync_fd(int fd, const std::string& what, bool data_only = false) {
    while ((data_only ? ::fdatasync(fd) : ::fsync(fd)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL) return;  // nothing there to sync
        fail_errno(errno, what);
    }
}

// The window of a file read at once: a display file goes out in pieces this size.
constexpr std::size_t InputWindow = 65536;

// Makes sure at least one byte is buffered; false at the end of the data.
bool fill(FileChannel& c) {
    if (c.pos < c.buf.size()) return true;
    if (c.source_done) return false;
    c.buf.resize(InputWindow);
    c.pos = 0;
    for (;;) {
        ssize_t n = ::read(c.fd, c.buf.data(), c.buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            c.buf.clear();
            fail_errno(errno, c.path);
        }
        c.buf.resize(static_cast<std::size_t>(n));
        break;
    }
    // A DOS end-of-file mark ends the text.
    auto eof = c.buf.find(DosEof);
    if (eof != std::string::npos) {
        c.buf.resize(eof);
        c.source_done = true;
    }
    if (c.buf.empty()) c.source_done = true;
    return !c.buf.empty();
}

int peek(FileChannel& c) { return fill(c) ? static_cast<unsigned char>(c.buf[c.pos]) : -1; }

void advance(FileChannel& c) { ++c.pos; }

// Writes bytes whole. On an appended file a write that fails part-way is
// taken back, so a reader never meets half a record.
void write_all(FileChannel& c, const std::string& bytes) {
    off_t before = -1;
    if (c.kind == Kind::Append) {
        struct stat st{};
        if (fstat(c.fd, &st) == 0) before = st.st_size;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(c.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            if (before >= 0 && ftruncate(c.fd, before) != 0) {
                // The partial write stays; the failure is reported all the same.
            }
            fail_errno(err, c.path);
        }
        done += static_cast<std::size_t>(n);
    }
}

// False when another open file holds a conflicting lock. A lock of len bytes
// from start; 0 and 0 is the whole file.
bool set_lock(FileChannel& c, short type, long start = 0, long len = 0) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (fcntl(c.fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    fail_errno(errno, c.path);
}

// Skips blanks, and line ends too when lines is set.
void skip_blanks(FileChannel& c, bool lines) {
    for (int b = peek(c); b == ' ' || (lines && (b == '\r' || b == '\n')); b = peek(c)) advance(c);
}

// After an item: blanks, then one comma or one line end.
void skip_separator(FileChannel& c) {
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
    c.fd = open_fd(real, O_RDONLY, privacy);
    c.kind = Kind::Input;
    c.path = real;
    c.buf.clear();
    c.pos = 0;
    c.source_done = false;
}

namespace {

// A channel for writing, made when absent; mode is O_TRUNC or O_APPEND.
void open_writing(int16_t ch, const std::string& path, Privacy privacy, int mode, Kind kind) {
    FileChannel& c = open_channel(ch);
    std::string real = name_for(path, privacy);
    const bool fresh = absent(real);
    c.fd = open_fd(real, O_WRONLY | O_CREAT | mode, privacy);
    c.created = fresh;
    c.kind = kind;
    c.path = real;
}

}  // namespace

void open_output(int16_t ch, const std::string& path, Privacy privacy) {
    open_writing(ch, path, privacy, O_TRUNC, Kind::Output);
}

void open_append(int16_t ch, const std::string& path, Privacy privacy) {
    open_writing(ch, path, privacy, O_APPEND, Kind::Append);
}

void open_random(int16_t ch, const std::string& path, std::size_t record_length, Access access, bool /*shared*/,
                 Privacy privacy) {
    FileChannel& c = open_channel(ch);
    if (record_length == 0 || record_length > (1u << 20)) raise_failure(fail::BadRecordNumber, "record length");
    std::string real = name_for(path, privacy);
    int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? (O_WRONLY | O_CREAT) : (O_RDWR | O_CREAT);
    const bool fresh = access != Access::Read && absent(real);
    c.fd = open_fd(real, flags, privacy);
    c.created = fresh;
    c.kind = Kind::Random;
    c.path = real;
    c.record_length = record_length;
}

bool is_open(int16_t ch) {
    if (ch < 1 || ch > MaxChannel) return false;
    return table[static_cast<std::size_t>(ch)].kind != Kind::Closed;
}

bool at_end(int16_t ch) {
    FileChannel& c = expect(ch, Kind::Input);
    return peek(c) < 0;
}

void close(int16_t ch) {
    if (ch < 1 || ch > MaxChannel) return;
    FileChannel& c = table[static_cast<std::size_t>(ch)];
    if (c.kind == Kind::Closed) return;
    if (c.fd >= 0) ::close(c.fd);  // closing the descriptor drops its lock
    c = FileChannel{};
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
    const std::size_t start = text.size();
    // Whole stretches up to the line end at a time.
    while (fill(c)) {
        const char* from = c.buf.data() + c.pos;
        const std::size_t avail = c.buf.size() - c.pos;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', avail));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - from) : avail;
        const std::size_t kept = text.size() - start;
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
    if (peek(c) < 0) raise_failure(fail::PastEnd, c.path);
    line.clear();
    take_line(c, line);
}

namespace {

// The end of the whole plain lines at the start of p[0, n), at most max_lines
// of them (counted into lines): each ends with CR LF, has no other byte below
// 32 and is no longer than MaxLineLength. The bytes below 32 are found sixteen
// at a time with SSE2; there are two to a line.
std::size_t plain_lines_end(const char* p, std::size_t n, std::size_t max_lines, std::size_t& lines, bool& wide) {
    constexpr std::size_t Width = 80;
    std::size_t end = 0;
    lines = 0;
    // One byte below 32 at i: true while the lines may go on.
    auto low_byte = [&](std::size_t i) {
        if (p[i] == '\r') return i + 1 < n && p[i + 1] == '\n';
        if (p[i] != '\n' || i == 0 || p[i - 1] != '\r' || i - 1 - end > MaxLineLength) return false;
        if (i - 1 - end >= Width) wide = true;
        end = i + 1;
        return ++lines < max_lines;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i highest = _mm_set1_epi8(31);
    const __m128i cr_bytes = _mm_set1_epi8('\r');
    const __m128i lf_bytes = _mm_set1_epi8('\n');
    unsigned cr_before = 0;  // the block before ended in CR
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, highest), x)));
        if (low == 0) continue;
        const auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, cr_bytes)));
        const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf_bytes)));
        // Usually the block's low bytes are CR LF pairs and end no line past the
        // limits: counted at once (only the first line ending in a block can
        // be a long one). Anything else is looked at byte by byte.
        const bool pairs = low == (cr | lf) && ((cr << 1) | cr_before) == (lf | ((cr & 0x8000) << 1));
        std::size_t count = 0;
        for (unsigned m = lf; m; m &= m - 1) ++count;
        if (pairs && lines + count < max_lines) {
            cr_before = cr >> 15;
            if (lf == 0) continue;
            const std::size_t first = i + static_cast<std::size_t>(__builtin_ctz(lf)) - 1 - end;
            if (first > MaxLineLength) return end;
            if (first >= Width) wide = true;
            lines += count;
            end = i + static_cast<std::size_t>(32 - __builtin_clz(lf));
            continue;
        }
        for (; low; low &= low - 1)
            if (!low_byte(i + static_cast<std::size_t>(__builtin_ctz(low)))) return end;
        cr_before = cr >> 15;
    }
#endif
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) < 32 && !low_byte(i)) return end;
    return end;
}

}  // namespace

std::size_t append_plain_lines(int16_t ch, std::string& text, std::size_t max_lines, std::size_t room, bool& wide) {
    FileChannel& c = expect(ch, Kind::Input);
    std::size_t taken = 0;
    while (taken < max_lines && room > 0 && fill(c)) {
        const char* from = c.buf.data() + c.pos;
        std::size_t lines = 0;
        const std::size_t end =
            plain_lines_end(from, std::min(c.buf.size() - c.pos, room), max_lines - taken, lines, wide);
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
    if (!fill(c)) return false;
    take_line(c, text);
    return true;
}

std::string read_item(int16_t ch) {
    FileChannel& c = expect(ch, Kind::Input);
    skip_blanks(c, true);
    if (peek(c) < 0) raise_failure(fail::PastEnd, c.path);
    std::string item;
    if (peek(c) == '"') {
        advance(c);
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
        if (text.size() < 64) text += static_cast<char>(b);
    }
    skip_separator(c);
    // Only a text that starts with a number is one; anything else is a type mismatch.
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i < text.size() && text[i] == '.') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        raise_failure(fail::TypeMismatch, c.path + ": not a number");
    return numeric_value(text);
}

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
    off_t offset = static_cast<off_t>(record - 1) * static_cast<off_t>(c.record_length);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pread(c.fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(errno, c.path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (require_whole && done < data.size()) raise_failure(fail::PastEnd, c.path + ": short record");
    return data;
}

void put_record(int16_t ch, long record, const std::string& data) {
    FileChannel& c = expect(ch, Kind::Random);
    if (record < 1) raise_failure(fail::BadRecordNumber, c.path);
    std::string rec = data;
    rec.resize(c.record_length, ' ');
    off_t offset = static_cast<off_t>(record - 1) * static_cast<off_t>(c.record_length);
    std::size_t done = 0;
    while (done < rec.size()) {
        ssize_t n = ::pwrite(c.fd, rec.data() + done, rec.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(errno, c.path);
        if (n == 0) raise_failure(fail::DiskFull, c.path);
        done += static_cast<std::size_t>(n);
    }
}

std::size_t record_length(int16_t ch) { return expect(ch, Kind::Random).record_length; }

void truncate(int16_t ch, long length) {
    FileChannel& c = get(ch);
    if (c.kind != Kind::Output && c.kind != Kind::Append && c.kind != Kind::Random)
        raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    if (length < 0) raise_failure(fail::BadRecordNumber, c.path);
    if (::ftruncate(c.fd, static_cast<off_t>(length)) != 0) fail_errno(errno, c.path);
}

namespace {

// Puts the directory entries of path's directory on the disk.
void sync_directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_errno(errno, dir);
    try {
        fsync_fd(fd, dir);
    } catch (const Failure&) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

}  // namespace

void sync(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    fsync_fd(c.fd, c.path, true);
    if (!c.created) return;
    sync_directory_of(c.path);
    c.created = false;
}

long length(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    struct stat st{};
    if (fstat(c.fd, &st) != 0) fail_errno(errno, c.path);
    return static_cast<long>(st.st_size);
}

bool named_by(int16_t ch, const std::string& path, Privacy privacy) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    struct stat open_st{}, named_st{};
    if (fstat(c.fd, &open_st) != 0) fail_errno(errno, c.path);
    const std::string real = name_for(path, privacy);
    if (lstat(real.c_str(), &named_st) != 0) return false;
    return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

bool try_lock_span(int16_t ch, long start, long len) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    // A read-only descriptor can only take a shared lock.
    int mode = fcntl(c.fd, F_GETFL) & O_ACCMODE;
    if (!set_lock(c, mode == O_RDONLY ? F_RDLCK : F_WRLCK, start, len)) return false;
    c.locked = true;
    return true;
}

bool try_lock(int16_t ch) { return try_lock_span(ch, 0, 0); }

bool wait_for_lock(int16_t ch, double until, long start, long len) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed) raise_failure(fail::BadFileMode, "channel " + std::to_string(ch));
    int mode = fcntl(c.fd, F_GETFL) & O_ACCMODE;
    const int err = platform::wait_lock(c.fd, mode == O_RDONLY ? F_RDLCK : F_WRLCK, start, len, until);
    if (err == EAGAIN) return false;
    if (err != 0) fail_errno(err, c.path);
    c.locked = true;
    return true;
}

void lock(int16_t ch) {
    if (!try_lock(ch)) raise_failure(fail::PermissionDenied, get(ch).path + ": locked");
}

void unlock(int16_t ch) {
    FileChannel& c = get(ch);
    if (c.kind == Kind::Closed || !c.locked) return;
    (void)set_lock(c, F_UNLCK);  // every lock of this open file, a byte's too
    c.locked = false;
}

void set_notice(void (*sink)(const std::string& text)) { notice_sink = sink ? sink : notice_on_stderr; }

std::string resolve(const std::string& path) { return dos_names::resolve(path); }

bool exists(const std::string& path, Privacy privacy) {
    struct stat st{};
    if (path.empty()) return false;
    if (privacy != Privacy::Plain) return lstat(name_for(path, privacy).c_str(), &st) == 0;
    return stat(resolve(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long file_length(const std::string& path) {
    struct stat st{};
    std::string real = resolve(path);
    if (stat(real.c_str(), &st) != 0) fail_errno(errno, real);
    return static_cast<long>(st.st_size);
}

void remove_file(const std::string& path, Privacy privacy, bool synced) {
    std::string real = name_for(path, privacy);
    if (::unlink(real.c_str()) != 0) fail_errno(errno, real);
    if (synced) sync_directory_of(real);
}

std::vector<std::string> matching(const std::string& pattern) { return dos_names::find_files(pattern); }

void create_empty(const std::string& path) {
    std::string real = resolve(path);
    int fd = open_fd(real, O_WRONLY | O_CREAT | O_TRUNC, Privacy::Plain);
    ::close(fd);
}

}  // namespace kestrel::channels
