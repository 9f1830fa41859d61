#include "platform/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/serial_line.h"

namespace kestrel::platform {

namespace {

constexpr std::size_t Chunk = 16 * 1024;
// Most bytes held for either side; beyond it the door stops reading.
constexpr std::size_t MaxPending = 64 * 1024;
// A program stopped for its deadline or a limit may still send its cancel
// sequence this long; then it is killed.
constexpr double StopGrace = 1.0;
// A program whose caller is gone gets this long to end on SIGTERM.
constexpr double GoneGrace = 0.3;
// After the program ended, its last bytes go out as long as the line takes
// some at least this often.
constexpr double DrainStall = 3.0;
// How often caller_gone() is asked when nothing else wakes the door.
constexpr double LookInterval = 1.0;
// How often a child without a process descriptor is looked at.
constexpr double ReapInterval = 0.05;

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there; returns the bytes read, 0 at the end, -1 when nothing
// is there now (or on EINTR), -2 on an error.
ssize_t read_some(int fd, std::string& into) {
    char buf[Chunk];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    if (n >= 0) return n;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : -2;
}

// Writes what the descriptor takes now; false on an error.
bool write_some(int fd, std::string& from, uint64_t* count = nullptr) {
    while (!from.empty()) {
        ssize_t n = ::write(fd, from.data(), from.size());
        if (n > 0) {
            from.erase(0, static_cast<std::size_t>(n));
            if (count) *count += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// The program's standard error, cut at carriage returns and line ends.
class Reports {
public:
    explicit Reports(const std::function<void(const std::string&)>& report) : report_(report) {}
    void feed(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\r' || c == '\n') {
                flush();
            } else if (piece_.size() < 200) {
                piece_ += c;
            }
        }
    }
    void flush() {
        auto first = piece_.find_first_not_of(' ');
        if (first != std::string::npos && report_) report_(piece_.substr(first));
        piece_.clear();
    }

private:
    const std::function<void(const std::string&)>& report_;
    std::string piece_;
};

class Relay {
public:
    explicit Relay(const RelayRun& run) : run_(run), line_(*run.line), reports_(run.report) {}
    ~Relay() {
        close_fd(prog_);
        close_fd(err_);
        release(child_);
    }

    RelayResult go() {
        if (!start()) return result_;
        ProgramWait marker;
        while (!finished()) step();
        reports_.flush();
        result_.status = child_.status;
        return result_;
    }

private:
    enum class Phase { Running, Stopping, Draining };

    bool start() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        int ep[2] = {-1, -1};
        if (pipe2(ep, O_CLOEXEC) != 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            return false;
        }
        SpawnOptions options = run_.spawn;
        options.in_fd = options.out_fd = sv[1];
        options.err_fd = ep[1];
        options.own_group = true;
        child_ = spawn(run_.argv, options);
        ::close(sv[1]);
        ::close(ep[1]);
        prog_ = sv[0];
        err_ = ep[0];
        if (child_.pid < 0) return false;
        set_nonblocking(prog_);
        set_nonblocking(err_);
        result_.end = RelayEnd::Exited;
        return true;
    }

    bool finished() {
        if (child_.running()) return false;
        double now = clock().now();
        if (prog_ >= 0 && now < drain_until_) return false;
        if (line_.pending_output() > 0 && line_ok_ && now < drain_until_) return false;
        return err_ < 0 || now >= drain_until_;
    }

    void begin_stop(RelayEnd why, double grace) {
        if (phase_ != Phase::Running) return;
        phase_ = Phase::Stopping;
        result_.end = why;
        kill_at_ = clock().now() + grace;
        signal_child(child_, SIGTERM);
    }

    void ended() {
        // Whatever the program left running in its group goes with it.
        signal_child(child_, SIGKILL);
        reap(child_, true);
        release(child_);
        if (phase_ == Phase::Running) reports_stop();
        phase_ = Phase::Draining;
        drain_until_ = clock().now() + (line_ok_ ? DrainStall : 0);
    }

    // A limit that the last writes crossed counts even when the program
    // ended at once.
    void reports_stop() {
        if (run_.stop && run_.stop()) result_.end = RelayEnd::Stopped;
    }

    void look() {
        if (phase_ != Phase::Running) return;
        // A look at the carrier may read the caller's bytes into the line,
        // where no wait sees them: they move on at once.
        if (line_ok_ && (!line_.carrier() || line_.lost())) line_ok_ = false;
        if (line_ok_) take_from_line();
        if (!line_ok_ || (run_.caller_gone && run_.caller_gone())) {
            if (line_ok_) line_ok_ = false;
            begin_stop(RelayEnd::CallerGone, GoneGrace);
        } else if (clock().now() >= run_.deadline) {
            begin_stop(RelayEnd::TimeUp, StopGrace);
        }
    }

    void step() {
        look();
        double now = clock().now();
        if (phase_ == Phase::Stopping && child_.running() && now >= kill_at_) signal_child(child_, SIGKILL);

        enum Slot { LineIn, LineOut, Prog, Err, Pid, Watch, Slots };
        int at[Slots];
        std::fill(at, at + Slots, -1);
        std::vector<pollfd> fds;
        auto add = [&](Slot slot, int fd, short events) {
            at[slot] = static_cast<int>(fds.size());
            fds.push_back(pollfd{fd, events, 0});
        };
        const bool taking = phase_ != Phase::Draining && to_prog_.size() < MaxPending;
        if (line_ok_) add(LineIn, line_.input_fd(), static_cast<short>((taking ? POLLIN : 0) | POLLRDHUP));
        if (line_ok_ && line_.pending_output() > 0) add(LineOut, line_.output_fd(), POLLOUT);
        if (prog_ >= 0) {
            short events = 0;
            if (line_.pending_output() < MaxPending) events = static_cast<short>(events | POLLIN);
            if (!to_prog_.empty()) events = static_cast<short>(events | POLLOUT);
            add(Prog, prog_, events);
        }
        if (err_ >= 0) add(Err, err_, POLLIN);
        if (child_.running() && child_.pidfd >= 0) add(Pid, child_.pidfd, POLLIN);
        if (phase_ == Phase::Running && run_.watch_fd >= 0) add(Watch, run_.watch_fd, POLLIN);

        double wake = now + LookInterval;
        if (phase_ == Phase::Running) wake = std::min(wake, run_.deadline);
        if (phase_ == Phase::Stopping && child_.running()) wake = std::min(wake, kill_at_);
        if (phase_ == Phase::Draining) wake = std::min(wake, drain_until_);
        if (child_.running() && child_.pidfd < 0) wake = std::min(wake, now + ReapInterval);
        wait_for(fds, wake);

        auto ready = [&](Slot slot) -> short {
            return at[slot] >= 0 ? fds[static_cast<std::size_t>(at[slot])].revents : short(0);
        };
        if (short r = ready(LineIn)) from_line(r);
        if (short r = ready(Prog)) with_program(r);
        if (ready(Err)) from_errors();
        if (line_ok_ && line_.pending_output() > 0) {
            const std::size_t before = line_.pending_output();
            line_.write_some();
            if (line_.lost()) lose_line();
            if (phase_ == Phase::Draining && line_.pending_output() < before) drain_until_ = clock().now() + DrainStall;
        }
        if (ready(Watch) && phase_ == Phase::Running && run_.stop && run_.stop())
            begin_stop(RelayEnd::Stopped, StopGrace);
        if (child_.running() && (child_.pidfd < 0 || ready(Pid))) {
            if (child_.pidfd < 0 ? reap(child_, false) : true) ended();
        }
        if (phase_ == Phase::Draining && prog_ < 0 && line_.pending_output() == 0)
            drain_until_ = std::min(drain_until_, now);
    }

    void lose_line() {
        line_ok_ = false;
        line_.mark_lost();
        line_.write_some();  // drops what was queued
    }

    // What the line holds for the program (decoded on a telnet line; the
    // layer's answers to the caller are queued on the line).
    void take_from_line() {
        if (phase_ == Phase::Draining || to_prog_.size() >= MaxPending) return;
        result_.from_caller += line_.take_input(to_prog_, MaxPending - to_prog_.size());
        if (line_.lost()) lose_line();
    }

    void from_line(short revents) {
        if (revents & POLLIN) {
            take_from_line();
            return;
        }
        // The other side closed while the door was not reading.
        if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) lose_line();
    }

    void with_program(short revents) {
        if (!to_prog_.empty() && (revents & POLLOUT)) {
            if (!write_some(prog_, to_prog_)) to_prog_.clear();  // the program closed its input
        }
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            std::string got;
            ssize_t n = read_some(prog_, got);
            if (n > 0) {
                if (!line_ok_) return;
                result_.to_caller += static_cast<uint64_t>(n);
                line_.write(got);  // encoded on a telnet line
            } else if (n != -1) {
                close_fd(prog_);
            }
        }
    }

    void from_errors() {
        std::string got;
        ssize_t n = read_some(err_, got);
        if (n > 0) {
            reports_.feed(got);
        } else if (n != -1) {
            reports_.flush();
            close_fd(err_);
        }
    }

    const RelayRun& run_;
    SerialLine& line_;
    Reports reports_;
    RelayResult result_;
    Child child_;
    int prog_ = -1;
    int err_ = -1;
    std::string to_prog_;
    bool line_ok_ = true;
    Phase phase_ = Phase::Running;
    double kill_at_ = 0;
    double drain_until_ = NoDeadline;
};

}  // namespace

RelayResult run_relayed(const RelayRun& run) { return Relay(run).go(); }

Settled settle(SerialLine& line, double quiet, double longest) {
    Settled result;
    double now = clock().now();
    const double end = now + longest;
    double quiet_until = now + quiet;
    std::string dropped;
    for (;;) {
        dropped.clear();
        result.dropped += line.take_input(dropped, SerialLine::MaxBuffered);
        line.write_some();  // a telnet layer's answers
        if (line.lost()) {
            result.line_dead = true;
            return result;
        }
        if (!dropped.empty()) quiet_until = now + quiet;
        if (now >= quiet_until || now >= end) return result;
        std::vector<pollfd> fds{pollfd{line.input_fd(), static_cast<short>(POLLIN | POLLRDHUP), 0}};
        wait_for(fds, std::min(quiet_until, end));
        now = clock().now();
    }
}

TransferMode::TransferMode(SerialLine& line) : line_(line) {
    line_.set_binary(true);
    TelnetCodec* codec = line_.telnet();
    if (!codec) return;
    codec->set_cr_mode(TelnetCodec::CrMode::Data);
    std::string ask;
    codec->request_binary(ask);
    line_.write_raw(ask);
}

TransferMode::~TransferMode() {
    line_.set_binary(false);
    if (TelnetCodec* codec = line_.telnet()) codec->set_cr_mode(TelnetCodec::CrMode::Keys);
}

}  // namespace kestrel::platform
