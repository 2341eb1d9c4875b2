#pragma once
// The TCP sockets of this process whose far end is a given port on this machine, found through
// /proc/self/fd and read with getsockopt: a test sees what the kernel holds for the client's
// connections (Nagle's algorithm on or off), whichever library made them. Any thread; a socket
// closed while the list is made is left out.

#include <vector>

namespace velmora::test {

struct ConnectedSocket {
    int fd = -1;
    bool lowDelay = false; // TCP_NODELAY
};

std::vector<ConnectedSocket> socketsConnectedTo(int port);

} // namespace velmora::test
