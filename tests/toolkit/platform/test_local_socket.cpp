// The remote console's sockets on the real system: a listener only its user
// reaches, a stale socket told from a live one, and nothing that waits.
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fixtures.h"

namespace kestrel::platform {
namespace {

File connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    File s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return s;
}

TEST(LocalSocket, ListensOnAnOwnersOnlyFileAndTellsALiveOneFromAStaleOne) {
    testsupport::ScratchDir scratch;
    const mode_t mask = umask(0);  // whatever the umask, only the user may connect
    FileInfo info;
    Result<File> listener = listen_local("node.sock", 4, info);
    umask(mask);
    ASSERT_TRUE(listener.ok()) << listener.error().detail;
    EXPECT_EQ(info.type, FileType::Socket);
    EXPECT_EQ(info.mode, 0600u);
    EXPECT_EQ(probe_local_socket("node.sock"), SocketAnswer::Served);
    listener->close();
    EXPECT_EQ(probe_local_socket("node.sock"), SocketAnswer::Refused) << "a socket left by a door that died";
    EXPECT_EQ(probe_local_socket("absent.sock"), SocketAnswer::Other);
    FileInfo again;
    EXPECT_FALSE(listen_local("node.sock", 4, again).ok()) << "the stale file is in the way until removed";
    EXPECT_FALSE(listen_local(std::string(LocalSocketPathLimit + 1, 'x'), 4, again).ok());
}

TEST(LocalSocket, ServesAPeerWithoutWaiting) {
    testsupport::ScratchDir scratch;
    FileInfo info;
    Result<File> listener = listen_local("node.sock", 4, info);
    ASSERT_TRUE(listener.ok());
    Result<File> none = accept_local(*listener);
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(would_block(none.error()));

    File client = connect_to("node.sock");
    Result<File> peer = accept_local(*listener);
    ASSERT_TRUE(peer.ok()) << peer.error().detail;
    uint32_t uid = 12345;
    ASSERT_TRUE(peer_uid(peer->fd(), uid));
    EXPECT_EQ(uid, geteuid());

    char buf[8];
    Result<std::size_t> nothing = receive_some(*peer, buf, sizeof buf);
    ASSERT_FALSE(nothing.ok());
    EXPECT_TRUE(would_block(nothing.error())) << "a receive waited or failed";
    ASSERT_EQ(::write(client.fd(), "keys", 4), 4);
    Result<std::size_t> got = receive_some(*peer, buf, sizeof buf);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(buf, *got), "keys");
    ASSERT_TRUE(send_some(*peer, "screen", 6).ok());
    ASSERT_EQ(::read(client.fd(), buf, sizeof buf), 6);

    client.close();
    Result<std::size_t> closed = receive_some(*peer, buf, sizeof buf);
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ(*closed, 0u) << "the peer's close is an end, not an error";
    Result<std::size_t> sent = send_some(*peer, "x", 1);
    EXPECT_FALSE(sent.ok()) << "a send to a peer gone raised no error (or a SIGPIPE)";
}

}  // namespace
}  // namespace kestrel::platform
