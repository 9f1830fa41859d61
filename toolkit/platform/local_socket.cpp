#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::platform {

namespace {

bool address_of(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

static_assert(LocalSocketPathLimit + 1 == sizeof(sockaddr_un::sun_path));

SocketAnswer probe_local_socket(const std::string& path) {
    sockaddr_un addr{};
    if (!address_of(path, addr)) return SocketAnswer::Other;
    File probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.is_open()) return SocketAnswer::Other;
    const int rc = connect(probe.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS) return SocketAnswer::Served;
    return err == ECONNREFUSED ? SocketAnswer::Refused : SocketAnswer::Other;
}

Result<File> listen_local(const std::string& path, int backlog, FileInfo& info) {
    sockaddr_un addr{};
    if (!address_of(path, addr)) return system_error(ENAMETOOLONG, path);
    File fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) return system_error(errno, path);
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.fd(), backlog) != 0) {
        const int err = errno;
        if (bound == 0) ::unlink(path.c_str());
        return system_error(err, path);
    }
    Result<FileInfo> now = link_info(path);
    if (!now.ok()) {
        ::unlink(path.c_str());
        return now.error();
    }
    info = *now;
    return fd;
}

Result<File> accept_local(const File& listener) {
    const int fd = accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return system_error(errno, "accept");
    return File(fd);
}

bool peer_uid(int fd, uint32_t& uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    uid = cred.uid;
    return true;
}

Result<std::size_t> send_some(const File& socket, const char* data, std::size_t len) {
    for (;;) {
        const ssize_t n = ::send(socket.fd(), data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::size_t{0};
        return system_error(n < 0 ? errno : EPIPE, "send");
    }
}

Result<std::size_t> receive_some(const File& socket, char* data, std::size_t len) {
    const ssize_t n = ::recv(socket.fd(), data, len, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal is taken as nothing waiting: the next look reads it.
    return system_error(errno == EINTR ? EAGAIN : errno, "recv");
}

}  // namespace kestrel::platform
