// A write to a terminal line that waits in the kernel for room, as a plain
// program's blocking write does: the kernel refills the line the moment the
// caller's side takes more, without waking the door for each piece.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cut_timer.h"
#include "platform/clock.h"
#include "platform/wait.h"

namespace kestrel::platform {

long Waiter::write(int fd, const char* data, std::size_t len, double deadline) {
    const double left = deadline - clock().now();
    const int flags = fcntl(fd, F_GETFL);
    if (left <= 0 || flags < 0) {
        errno = EAGAIN;
        return -1;
    }
    CutTimer timer(left);
    // No timer to be had: the caller waits for room as a non-blocking line.
    if (!timer.armed() || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        errno = EAGAIN;
        return -1;
    }
    long n = -1;
    if (CutTimer::fired()) {
        errno = EINTR;
    } else {
        n = static_cast<long>(::write(fd, data, len));
    }
    const int saved = errno;
    fcntl(fd, F_SETFL, flags);
    errno = saved;
    return n;
}

}  // namespace kestrel::platform
