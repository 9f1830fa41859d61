/*
 * Carries the caller's line, be it a serial device, a TCP connection, a given descriptor or
 * standard input and output. Input passes from fill() through the telnet decoder, if there is one,
 * and the character set decoder into in_, where read_byte() and take_input() fetch it. Output
 * takes the opposite path into out_ and leaves only through write_some() or flush(). in_taken_ and
 * out_sent_ mark how much of each buffer is used up. Once lost_ is set, nothing more is read or
 * written until the next open(), though input already held can still be fetched.
 */
#include "platform/serial_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/wait.h"

namespace kestrel::platform {

namespace {

struct SpeedRow {
    long bps;
    speed_t code;
};

constexpr SpeedRow speed_table[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

// Takes the major number from the device number: 0x8803 gives 0x88, which is 136, the first of the
// range Linux uses for pty slaves. Such terminals have no carrier signal to watch, so
// apply_settings() leaves modem lines off for them.
bool is_pty_slave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned major_no = (st.st_rdev >> 8) & 0xfff;
    return major_no >= 136 && major_no <= 143;
}

// The flag belongs to the open file description, so descriptors made by dup() share it.
void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The door buffers its own output; small writes such as an echo go out at
// once instead of waiting for the caller's acknowledgement.
void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Takes prefix off text when text starts with it, in any case.
bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// The limit of five digits keeps the std::stol() calls that follow from overflowing; the callers
// check the range up to 65535 themselves.
bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Tries the forms in turn: an optional "telnet:", then "fd:", "tcp:" or "stdio", and takes
// anything else as a device path. Returns nothing for a malformed name.
std::optional<LineName> read_line_name(const std::string& text) {
    LineName name;
    std::string_view rest = text;
    name.telnet = take_prefix(rest, "telnet:");
    if (take_prefix(rest, "fd:")) {
        if (!all_digits(rest) || std::stol(std::string(rest)) > 65535) return std::nullopt;
        name.kind = LineName::Kind::Fd;
        name.fd = static_cast<int>(std::stol(std::string(rest)));
    } else if (take_prefix(rest, "tcp:")) {
        // The last colon parts host and port, since an IPv6 address has colons of its own:
        // "[::1]:23" gives host "::1" and port "23".
        auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, colon);
        std::string_view port = rest.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty() || !all_digits(port) || std::stol(std::string(port)) < 1 ||
            std::stol(std::string(port)) > 65535)
            return std::nullopt;
        name.kind = LineName::Kind::Tcp;
        name.host = host;
        name.port = port;
    } else if (rest.size() == 5 && take_prefix(rest, "stdio")) {
        name.kind = LineName::Kind::Stdio;
    } else {
        // A device carries no telnet layer.
        if (name.telnet || rest.empty()) return std::nullopt;
        name.path = std::string(rest);
    }
    return name;
}

// Skips leading spaces and ignores what follows the digits, so " 9600 baud" gives 9600. A speed
// that is not in the table gives 0, which apply_settings() takes as leaving the speed alone.
long parse_speed(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    long value = 0;
    bool any = false;
    // The bound on value ends the loop long before a long could overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 10000000) {
        value = value * 10 + (text[i] - '0');
        any = true;
        ++i;
    }
    if (!any) return 0;
    for (const auto& row : speed_table)
        if (row.bps == value) return value;
    return 0;
}

SerialLine::~SerialLine() {
    if (is_open()) close_keep_dtr();
}

Status SerialLine::open(const std::string& line_name, const LineSettings& settings) {
    lost_ = false;
    // A time far in the past makes the next carrier() look at the line instead of using its last
    // answer.
    checked_at_ = -1e9;
    drop_input();
    drop_output();
    telnet_.reset();
    auto name = read_line_name(line_name);
    if (!name) return Error{Error::Kind::Unavailable, "\"" + line_name + "\" is no line a door can open"};
    switch (name->kind) {
    case LineName::Kind::Stdio:
        // Duplicates, so that closing the line leaves descriptors 0 and 1 open.
        in_fd_ = dup(0);
        out_fd_ = dup(1);
        owns_fd_ = true;
        if (in_fd_ < 0 || out_fd_ < 0) return Error{Error::Kind::Unavailable, "standard input/output"};
        break;
    case LineName::Kind::Fd:
        if (fcntl(name->fd, F_GETFD) < 0) return Error{Error::Kind::Unavailable, line_name + ": no such descriptor"};
        in_fd_ = out_fd_ = name->fd;
        // The descriptor belongs to whoever passed it, so closing the line does not close it.
        owns_fd_ = false;
        break;
    case LineName::Kind::Tcp:
        if (Status connected = connect_to(*name); !connected.ok()) return connected;
        break;
    case LineName::Kind::Device: {
        // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
        // becoming the controlling terminal.
        int fd = ::open(name->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Error{Error::Kind::Unavailable, line_name + ": " + std::strerror(errno)};
        in_fd_ = out_fd_ = fd;
        owns_fd_ = true;
        break;
    }
    }
    set_nonblocking(in_fd_);
    if (out_fd_ != in_fd_) set_nonblocking(out_fd_);
    // On a line that is no TCP socket this call fails without effect, and the result is ignored.
    no_delay(out_fd_);
    if (Status set = apply_settings(settings); !set.ok()) return set;
    if (name->telnet) {
        telnet_ = std::make_unique<TelnetCodec>();
        // Goes straight into the queue, because write() would encode these bytes as data. They are
        // sent with the first write_some() or flush().
        out_ += telnet_->start();
    }
    return {};
}

// Tries the addresses of the host one after another until one connects. Each gets the full
// ConnectTimeout, so a host with several dead addresses can take that many times as long. On
// failure the error reported is that of the last attempt.
Status SerialLine::connect_to(const LineName& name) {
    const std::string where = "tcp:" + name.host + ":" + name.port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(name.host.c_str(), name.port.c_str(), &hints, &found); rc != 0)
        return Error{Error::Kind::Unavailable, where + ": " + gai_strerror(rc)};
    int err = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            // A non-blocking connect normally goes on in the background. Room to write means only
            // that it has ended; SO_ERROR tells how, with 0 for success.
            if (err == EINPROGRESS) {
                std::vector<pollfd> fds{pollfd{fd, POLLOUT, 0}};
                err = ETIMEDOUT;
                if (waiter().wait(fds, clock().now() + ConnectTimeout) > 0) {
                    socklen_t len = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                } else {
                    err = ETIMEDOUT;
                }
            }
            if (err != 0) {
                ::close(fd);
                // Back to -1, or the loop would end here and take the closed descriptor for a
                // connection.
                fd = -1;
            }
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return Error{Error::Kind::Unavailable, where + ": " + std::strerror(err)};
    in_fd_ = out_fd_ = fd;
    owns_fd_ = true;
    return {};
}

// Sets a terminal to raw mode and keeps its old settings in saved_ for close_keep_dtr(). Other
// lines, such as sockets and pipes, have no settings and succeed unchanged.
Status SerialLine::apply_settings(const LineSettings& settings) {
    is_tty_ = isatty(in_fd_) != 0;
    modem_lines_ = false;
    if (!is_tty_) return {};
    if (tcgetattr(in_fd_, &saved_) != 0) {
        // Without saved settings there is nothing to put back, so the line is treated as no
        // terminal from here on.
        is_tty_ = false;
        return {};
    }
    int bits = 0;
    modem_lines_ = !is_pty_slave(in_fd_) && ioctl(in_fd_, TIOCMGET, &bits) == 0;

    termios t = saved_;
    cfmakeraw(&t);
    // HUPCL is cleared so that closing the device does not drop DTR and hang up. CLOCAL makes the
    // driver ignore carrier, which carrier() watches itself.
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    // Seven data bits come with even parity, since PARODD was cleared above; otherwise it is eight
    // bits without parity. Both use one stop bit.
    if (settings.data_bits == 7) {
        t.c_cflag |= CS7 | PARENB;
    } else {
        t.c_cflag |= CS8;
    }
    if (settings.hardware_flow) t.c_cflag |= CRTSCTS;
    // fill() takes a read of 0 bytes as the end of the line. With VMIN at 0 an idle terminal could
    // return just that.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // A speed of 0 or one missing from the table keeps the speed the line already had.
    if (settings.speed > 0 && modem_lines_) {
        for (const auto& row : speed_table) {
            if (row.bps == settings.speed) {
                cfsetispeed(&t, row.code);
                cfsetospeed(&t, row.code);
            }
        }
    }
    if (tcsetattr(in_fd_, TCSANOW, &t) != 0) return Error{Error::Kind::Settings, "line settings"};
    if (modem_lines_) {
        int dtr = TIOCM_DTR | TIOCM_RTS;
        ioctl(in_fd_, TIOCMBIS, &dtr);
    }
    return {};
}

// Reads what the line has ready, without waiting, until a read comes up short, the buffer is full
// or the line is lost. Telnet commands are answered on the way by queuing the reply, which is not
// yet sent.
void SerialLine::fill() {
    if (lost_ || in_fd_ < 0) return;
    char buf[4096];
    std::string data;
    std::string reply;
    // What was taken goes once it is half the buffer.
    if (in_taken_ > 0 && in_taken_ >= in_.size() / 2) {
        in_.erase(0, in_taken_);
        in_taken_ = 0;
    }
    // Counting what was read bounds a look at a line that carries nothing
    // but telnet commands, as well as the door's buffer.
    for (std::size_t taken = 0; held() < MaxBuffered && taken < MaxBuffered;) {
        std::size_t room = MaxBuffered - held();
        const std::size_t asked = room < sizeof buf ? room : sizeof buf;
        ssize_t n = ::read(in_fd_, buf, asked);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            if (!telnet_) {
                take_data(std::string_view(buf, static_cast<std::size_t>(n)));
            } else {
                data.clear();
                reply.clear();
                telnet_->decode(std::string_view(buf, static_cast<std::size_t>(n)), data, reply);
                take_data(data);
                if (!reply.empty()) write_raw(reply);
            }
            // Less than asked is all the kernel had: a caller's key is taken
            // without another read to learn that nothing follows it.
            if (static_cast<std::size_t>(n) < asked) return;
            continue;
        }
        if (n == 0) {
            lost_ = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            lost_ = true;  // EIO on a pty whose other side closed, ECONNRESET, ...
        }
        return;
    }
}

// Tells whether the caller is still there. A loss found here is final until the next open(). With
// modem lines the carrier signal decides; otherwise poll() does, and this may read waiting input
// into the buffer.
bool SerialLine::carrier() {
    if (lost_ || in_fd_ < 0) return false;
    // A look a few milliseconds old is good enough between lines of output;
    // a wait that wakes up asks afresh (recheck).
    const double now = clock().coarse_now();
    if (now - checked_at_ < CarrierCacheTime) return true;
    checked_at_ = now;
    if (modem_lines_) {
        int bits = 0;
        if (ioctl(in_fd_, TIOCMGET, &bits) != 0 || !(bits & TIOCM_CD)) {
            lost_ = true;
            return false;
        }
        return true;
    }
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) take_revents(p.revents);
    return !lost_;
}

void SerialLine::take_revents(short revents) {
    // Input comes before a hang-up reported with it, so the caller's last bytes are not lost.
    // fill() then finds the end by itself when a read returns 0 or fails.
    if (revents & POLLIN) fill();
    if (!lost_ && (revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) lost_ = true;
}

void SerialLine::waited(short revents) {
    // What the line was before the wait no longer counts, so carrier() must look again. When
    // events came in, take_revents() was that fresh look, except with modem lines, where only the
    // carrier signal tells.
    checked_at_ = -1e9;
    if (lost_ || in_fd_ < 0 || revents == 0) return;
    take_revents(revents);
    if (!modem_lines_) checked_at_ = clock().now();
}

bool SerialLine::has_input() {
    if (held() == 0) fill();
    return held() > 0;
}

int SerialLine::read_byte() {
    if (!has_input()) return -1;
    int b = static_cast<unsigned char>(in_[in_taken_]);
    consume(1);
    return b;
}

void SerialLine::drop_waiting_input() {
    drop_input();
    // Bytes still in the kernel are read and dropped too, up to MaxBuffered of them. They pass
    // through the telnet decoder, so commands among them are still answered.
    fill();
    drop_input();
}

// n must not exceed what is held. Bytes are only counted as taken; they are removed when all are
// used, or later by fill().
void SerialLine::consume(std::size_t n) {
    in_taken_ += n;
    if (in_taken_ == in_.size()) drop_input();
}

void SerialLine::take_data(std::string_view data) {
    if (converts()) {
        decoder_.decode(data, in_);
    } else {
        in_.append(data);
    }
}

// Affects only what comes after: bytes already in in_ or out_ were converted when they were put
// there and stay as they are.
void SerialLine::set_charset(Charset charset) {
    charset_ = charset;
    encoder_.reset();
    decoder_.reset();
}

void SerialLine::set_binary(bool on) {
    binary_ = on;
    encoder_.reset();
    decoder_.reset();
}

// Only queues. The character set conversion comes first and the telnet encoding second, since
// telnet has to encode the bytes that really go out; fill() undoes them in the reverse order. On a
// lost line the bytes are dropped.
void SerialLine::write(std::string_view bytes) {
    if (lost_) return;
    if (converts()) {
        if (!telnet_) {
            encoder_.encode(bytes, out_);
            return;
        }
        text_.clear();
        encoder_.encode(bytes, text_);
        telnet_->encode(text_, out_);
        return;
    }
    if (telnet_) {
        telnet_->encode(bytes, out_);
    } else {
        out_.append(bytes);
    }
}

// Bypasses both conversions, for bytes that are ready for the line, such as telnet replies. The
// codec ends its own output in the queue before they are added.
void SerialLine::write_raw(std::string_view bytes) {
    if (lost_) return;
    if (telnet_) telnet_->end_output(out_);
    out_.append(bytes);
}

void SerialLine::drop_output() {
    out_.clear();
    out_sent_ = 0;
}

// Sends what the line accepts without waiting. True means that nothing is left to send, which
// includes a lost line, whose output is dropped.
bool SerialLine::write_some() {
    if (lost_) {
        drop_output();
        return true;
    }
    if (telnet_) telnet_->end_output(out_);
    while (out_sent_ < out_.size()) {
        const std::size_t asked = out_.size() - out_sent_;
        ssize_t n = ::write(out_fd_, out_.data() + out_sent_, asked);
        if (n > 0) {
            out_sent_ += static_cast<std::size_t>(n);
            // Less than asked: the line is full for now.
            if (static_cast<std::size_t>(n) < asked) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lost_ = true;  // EPIPE, EIO, ECONNRESET: the caller is gone
            drop_output();
            return true;
        }
        break;
    }
    if (out_sent_ == out_.size()) {
        drop_output();
        return true;
    }
    // What was written goes once it is half the queue, so that a queue
    // written in small pieces is not moved up after each.
    if (out_sent_ >= out_.size() / 2) {
        out_.erase(0, out_sent_);
        out_sent_ = 0;
    }
    return false;
}

// Used by flush() on terminals, with output pending. False means there was no room before the time
// was up, and flush() then waits with poll(); true sends flush() round its loop again, also after
// a loss.
bool SerialLine::write_waiting(double until) {
    const long n = waiter().write(out_fd_, out_.data() + out_sent_, pending_output(), until);
    if (n < 0 && errno == EAGAIN) return false;
    if (n > 0) {
        out_sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
        lost_ = true;  // EIO: the caller is gone
        drop_output();
        return true;
    }
    if (pending_output() == 0) {
        drop_output();
        return true;
    }
    // A hang-up signal, the remote console and the local screen get their
    // turn between two waits for room.
    std::vector<pollfd> none;
    wait_for(none, clock().now());
    return true;
}

// Sends the whole queue, waiting for room as needed. A lost line also counts as success, so a
// caller that must know asks carrier(). After a timeout the unsent bytes stay queued.
Status SerialLine::flush() {
    double stalled_since = -1;
    for (;;) {
        const std::size_t before = pending_output();
        if (write_some()) return {};
        double now = clock().now();
        // The time starts at the first pass and again whenever write_some() shortened the queue,
        // so a long queue may take more than WriteTimeout in all.
        if (pending_output() < before || stalled_since < 0) stalled_since = now;
        if (now - stalled_since >= WriteTimeout) return Error{Error::Kind::TimedOut, "line write"};
        if (is_tty_ && write_waiting(std::min(stalled_since + WriteTimeout, now + WriteSlice))) continue;
        // The wait serves the background sources too: a hang-up signal
        // marks the line lost and ends the wait.
        std::vector<pollfd> fds{pollfd{out_fd_, POLLOUT, 0}};
        wait_for(fds, stalled_since + WriteTimeout);
        if (lost_ || (fds[0].revents & (POLLHUP | POLLERR))) {
            lost_ = true;
            drop_output();
            return {};
        }
    }
}

std::size_t SerialLine::take_input(std::string& out, std::size_t max) {
    if (held() == 0) fill();
    const std::size_t n = std::min(max, held());
    out.append(in_, in_taken_, n);
    consume(n);
    return n;
}

// Ends the use of the line without hanging up, so that the caller stays connected for whatever
// runs next. A second call does nothing, since the descriptors are then -1.
void SerialLine::close_keep_dtr() {
    if (in_fd_ < 0) return;
    // Nothing more can be done for a line that takes no output.
    if (!lost_) static_cast<void>(flush());
    if (is_tty_) {
        termios t = saved_;
        // The old settings go back except for HUPCL, which would drop DTR at the last close if it
        // had been set before.
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(in_fd_, TCSANOW, &t);
    }
    if (modem_lines_) {
        int dtr = TIOCM_DTR;
        ioctl(in_fd_, TIOCMBIS, &dtr);
    }
    if (owns_fd_) {
        ::close(in_fd_);
        if (out_fd_ != in_fd_) ::close(out_fd_);
    }
    in_fd_ = out_fd_ = -1;
    drop_output();
    drop_input();
    telnet_.reset();
}

}  // namespace kestrel::platform
