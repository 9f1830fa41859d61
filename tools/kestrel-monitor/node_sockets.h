// The door sockets in a monitor directory: ".kestrel-<door>-node<node>.sock".
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/monitor_server.h"

namespace kestrel::monitor {

struct NodeSocket {
    std::string path;
    std::string door;
    int node = 0;
};

// The door and node of a socket file name, if it is one.
inline std::optional<NodeSocket> parse_socket_name(const std::string& dir, const std::string& name) {
    namespace mp = detail::monitor_protocol;
    const std::string prefix = mp::SocketPrefix, mark = mp::SocketNodeMark, suffix = mp::SocketSuffix;
    // Leaves at least one character between the fixed parts, and keeps the subtraction for middle
    // from wrapping below zero.
    if (name.size() <= prefix.size() + mark.size() + suffix.size()) return std::nullopt;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The last mark counts, so a door's name may hold the mark itself: a-node1-node2 is door
    // a-node1 on node 2. A mark at 0 would mean a door without a name.
    const auto at = middle.rfind(mark);
    if (at == std::string::npos || at == 0) return std::nullopt;
    const std::string number = middle.substr(at + mark.size());
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return NodeSocket{dir + "/" + name, middle.substr(0, at), std::atoi(number.c_str())};
}

// The sockets of this user in dir, by node and door.
inline std::vector<NodeSocket> node_sockets(const std::string& dir) {
    std::vector<NodeSocket> found;
    DIR* d = opendir(dir.c_str());
    // An unreadable directory gives the same empty list as one without doors; list_nodes() tests
    // the directory first to tell them apart.
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        auto s = parse_socket_name(dir, e->d_name);
        struct stat st {};
        // s must be tested first, since the other tests use its path. A file that vanishes after
        // readdir() fails in lstat() and is skipped.
        if (!s || lstat(s->path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
        found.push_back(*s);
    }
    closedir(d);
    // readdir() promises no order. Nodes are compared as numbers, so 2 comes before 10.
    std::sort(found.begin(), found.end(), [](const NodeSocket& a, const NodeSocket& b) {
        return a.node != b.node ? a.node < b.node : a.door < b.door;
    });
    return found;
}

}  // namespace kestrel::monitor
