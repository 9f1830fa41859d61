#include "line_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrel/failure.h"
#include "serial_line.h"

namespace kestrel::platform {

LineRelay::LineRelay(SerialLine& line) : line_(line) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        raise_failure(fail::DeviceUnavailable, std::string("transfer relay: ") + std::strerror(errno));
    door_fd_ = pair[0];
    program_fd_ = pair[1];
    int flags = fcntl(door_fd_, F_GETFL);
    if (flags >= 0) fcntl(door_fd_, F_SETFL, flags | O_NONBLOCK);
    // A transfer's bytes are data: binary both ways, CR as it is.
    TelnetCodec* codec = line_.telnet();
    codec->set_cr_mode(TelnetCodec::CrMode::Data);
    std::string ask;
    codec->request_binary(ask);
    line_.write_raw(ask);
}

LineRelay::~LineRelay() {
    if (TelnetCodec* codec = line_.telnet()) codec->set_cr_mode(TelnetCodec::CrMode::Keys);
    ::close(program_fd_);
    if (door_fd_ >= 0) ::close(door_fd_);
}

void LineRelay::watch(std::vector<pollfd>& fds) const {
    if (door_fd_ < 0) return;
    if (for_program_.empty()) {
        fds.push_back(pollfd{line_.input_fd(), POLLIN, 0});
    } else {
        fds.push_back(pollfd{door_fd_, POLLOUT, 0});
    }
    if (!program_closed_ && line_.pending_output() < MaxHeld) fds.push_back(pollfd{door_fd_, POLLIN, 0});
    if (line_.pending_output() > 0) fds.push_back(pollfd{line_.output_fd(), POLLOUT, 0});
}

// Everything is tried without waiting, whichever descriptor woke the wait:
// a try that finds nothing to move costs one system call.
void LineRelay::serve(const std::vector<pollfd>&) {
    if (door_fd_ < 0) return;
    // A look at the carrier may read the caller's bytes into the line, where
    // no wait sees them: it comes first, and they move on below.
    if (!line_.carrier()) {
        shut();
        return;
    }
    to_program();
    from_line();
    to_program();
    from_program();
    line_.write_some();
    if (line_.lost()) shut();
}

void LineRelay::from_line() {
    if (for_program_.empty()) line_.take_input(for_program_, MaxHeld);
}

void LineRelay::to_program() {
    while (!for_program_.empty()) {
        ssize_t n = ::send(door_fd_, for_program_.data(), for_program_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            for_program_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The program closed its input: what the caller sends is nobody's.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) for_program_.clear();
        return;
    }
}

void LineRelay::from_program() {
    char buf[16384];
    while (!program_closed_ && line_.pending_output() < MaxHeld) {
        ssize_t n = ::read(door_fd_, buf, sizeof buf);
        if (n > 0) {
            line_.write(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) program_closed_ = true;
        return;
    }
}

void LineRelay::shut() {
    // The program reads the end of its input and its writes fail.
    if (door_fd_ >= 0) ::close(door_fd_);
    door_fd_ = -1;
    for_program_.clear();
}

void LineRelay::finish() {
    if (door_fd_ < 0) return;
    // The program is gone; all it wrote is in the pair already, and the next
    // program of the batch starts afresh.
    program_closed_ = false;
    for (;;) {
        std::size_t before = line_.pending_output();
        from_program();
        if (line_.pending_output() == before) break;
        if (line_.pending_output() >= MaxHeld) line_.flush();
    }
    // What the caller sent that the program did not read is nobody's.
    for_program_.clear();
    char buf[4096];
    while (::recv(program_fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace kestrel::platform
