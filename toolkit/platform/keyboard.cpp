/*
 * Turns terminal bytes into whole keys without waiting: read_key() hands out decoded keys first,
 * then polls the descriptor, feeds the decoder and lets an overdue escape sequence expire.
 * QueueKeyboard gives out queued keys in order instead.
 */
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace kestrel::platform {

namespace {

// Reads what the terminal has without waiting: 0 or more bytes, or -1 when the
// terminal is gone for good.
ssize_t read_available(int fd, char* buf, size_t size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    // A hang-up counts only once no input is left, so the last keys typed still get through.
    if (!(p.revents & POLLIN)) return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    const ssize_t n = read(fd, buf, size);
    if (n > 0) return n;
    if (n == 0) return -1;
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

}  // namespace

TtyKeyboard::TtyKeyboard(int fd) : fd_(fd) {}

// The descriptor belongs to the caller.
TtyKeyboard::~TtyKeyboard() = default;

bool TtyKeyboard::read_held_key(std::string& key) {
    if (auto ready = decoder_.next_key()) {
        key = std::move(*ready);
        return true;
    }
    return false;
}

bool TtyKeyboard::read_key(std::string& key) {
    if (read_held_key(key)) return true;
    const bool quiet = quiet_;
    // Cleared here, so it skips one read only; a held key returned above leaves it set.
    quiet_ = false;
    if (fd_ >= 0 && !quiet) {
        char buf[256];
        const ssize_t n = read_available(fd_, buf, sizeof buf);
        if (n < 0) fd_ = -1;  // nothing left to wait on
        const double now = clock().now();
        for (ssize_t i = 0; i < n; ++i) decoder_.feed(static_cast<uint8_t>(buf[i]), now);
    }
    const double now = clock().now();
    // Expiry comes after the read: with Esc pending and "[A" just arrived, the key is Up, not Esc
    // followed by two characters.
    if (now >= decoder_.deadline()) decoder_.expire(now);
    if (auto ready = decoder_.next_key()) {
        key = std::move(*ready);
        return true;
    }
    return false;
}

bool QueueKeyboard::read_key(std::string& key) {
    if (keys_.empty()) return false;
    key = std::move(keys_.front());
    keys_.pop_front();
    return true;
}

}  // namespace kestrel::platform
