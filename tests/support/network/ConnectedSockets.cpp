/*
 * Finds this process's own TCP connections to a given peer port by walking /proc/self/fd, and
 * reports for each whether TCP_NODELAY is on. The cheap link check runs first, then the socket
 * queries. Descriptors are only reported, never taken over, and may be closed by their owners
 * afterwards.
 */
#include "ConnectedSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::test {

namespace {

bool isSocket(const char *fdName)
{
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + fdName;
    // readlink() adds no terminator; the zeroed buffer and the byte held back supply it. A
    // socket's link reads like "socket:[12345]".
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 && std::strncmp(target, "socket:", 7) == 0;
}

// Unix stream sockets pass this test too; peerPort() rules them out by address family.
bool isTcp(int fd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

int peerPort(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    // Fails for listening or unconnected sockets, and the resulting -1 matches no real port.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    return -1;
}

} // namespace

std::vector<ConnectedSocket> socketsConnectedTo(int port)
{
    std::vector<ConnectedSocket> sockets;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return sockets;
    while (const dirent *entry = readdir(fds)) {
        // Skips "." and ".."; the descriptor opendir() itself uses is a directory and fails
        // isSocket().
        if (entry->d_name[0] == '.' || !isSocket(entry->d_name))
            continue;
        const int fd = std::atoi(entry->d_name);
        if (!isTcp(fd) || peerPort(fd) != port)
            continue;
        int on = 0;
        socklen_t length = sizeof(on);
        // A descriptor closed by another thread since the checks above fails here and is left out.
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0)
            sockets.push_back({fd, on != 0});
    }
    closedir(fds);
    return sockets;
}

} // namespace velmora::test
