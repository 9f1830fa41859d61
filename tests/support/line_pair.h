// A caller's line as a socket pair: near is the door's end (non-blocking, as
// the door keeps its line), far the caller's.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/serial_line.h"

namespace testsupport {

struct LinePair {
    LinePair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        near = sv[0];
        far = sv[1];
        fcntl(near, F_SETFL, fcntl(near, F_GETFL) | O_NONBLOCK);
    }
    ~LinePair() {
        ::close(near);
        if (far >= 0) ::close(far);
    }
    LinePair(const LinePair&) = delete;
    LinePair& operator=(const LinePair&) = delete;

    // What has reached the caller, without waiting.
    std::string drain() const {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(far, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void hang_up() {
        ::close(far);
        far = -1;
    }

    int near = -1;
    int far = -1;
};

// The door's end opened as its caller's line ("fd:N", or with a telnet
// layer "telnet:fd:N"), the caller's end raw.
struct OpenLine : LinePair {
    explicit OpenLine(bool telnet = false) {
        if (!serial.open(std::string(telnet ? "telnet:" : "") + "fd:" + std::to_string(near), {}).ok() ||
            !serial.flush().ok())
            std::abort();
    }
    ~OpenLine() {
        if (serial.is_open()) serial.close_keep_dtr();
    }
    kestrel::platform::SerialLine serial;
};

}  // namespace testsupport
