// File locks waited for in the kernel: F_OFD_SETLKW, cut at the
// deadline by a timer signal aimed at this thread.
#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "cut_timer.h"
#include "platform/clock.h"
#include "platform/wait.h"

namespace kestrel::platform {

namespace {

int set_lock(int fd, short type, long start, long len, int command) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (fcntl(fd, command, &fl) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

}  // namespace

int Waiter::lock(int fd, short type, long start, long len, double deadline) {
    const int now = set_lock(fd, type, start, len, F_OFD_SETLK);
    if (now != EAGAIN) return now;
    const double left = deadline - clock().now();
    if (left <= 0) return EAGAIN;
    CutTimer timer(left);
    if (!timer.armed()) {
        // No timer to be had: a short sleep, never a wait past the deadline.
        ::poll(nullptr, 0, left < 0.004 ? 1 : 4);
        return EAGAIN;
    }
    if (CutTimer::fired()) return EAGAIN;
    // Fired after this look, the timer's next tick ends the wait.
    const int got = set_lock(fd, type, start, len, F_OFD_SETLKW);
    // Interrupted by the timer or by another signal, whose handler has run:
    // the caller looks at what it did.
    return got == EINTR ? EAGAIN : got;
}

int wait_lock(int fd, short type, long start, long len, double deadline) {
    return waiter().lock(fd, type, start, len, deadline);
}

}  // namespace kestrel::platform
