// Unix-domain stream sockets for the remote console: a listener whose file
// only its user may reach, its peers, and non-blocking sends and receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace kestrel::platform {

// The most bytes of a socket's path, its NUL not counted.
inline constexpr std::size_t LocalSocketPathLimit = 107;

enum class SocketAnswer {
    Served,   // something listens there
    Refused,  // a socket file nobody listens on: left by a process that died
    Other,    // could not be told
};
// What a connection to the socket at path finds, without waiting.
SocketAnswer probe_local_socket(const std::string& path);

// Listens at path, a socket file of mode 0600 (made so, not narrowed after);
// info is what the file is. On failure nothing is left at path.
Result<File> listen_local(const std::string& path, int backlog, FileInfo& info);
// A peer waiting at the listener, its socket non-blocking; would_block()
// when none waits.
Result<File> accept_local(const File& listener);
// The effective user id of a connected peer (SO_PEERCRED).
bool peer_uid(int fd, uint32_t& uid);

// Sends what room allows without waiting (never SIGPIPE); 0 when there is
// none. An error when the peer is gone.
Result<std::size_t> send_some(const File& socket, const char* data, std::size_t len);
// Receives what waits, up to len; 0 when the peer closed, would_block()
// when nothing waits.
Result<std::size_t> receive_some(const File& socket, char* data, std::size_t len);

}  // namespace kestrel::platform
