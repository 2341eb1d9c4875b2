#pragma once
// Sends without Nagle's algorithm (TCP_NODELAY) on every TCP socket that Qt serves in this
// process, the HTTP client's connections among them. QNetworkAccessManager writes a request's
// header and its body in two writes, the body only once it has crossed from the caller's thread
// to Qt's HTTP thread; with Nagle on, the body then waits for the server's delayed
// acknowledgement of the header, about 40 ms a request. Qt never sets the option on those
// sockets and gives no access to them, so it is set from Qt's event-notification hook: each
// socket event a socket's notifier receives finds the socket (the notifier's engine's parent)
// and turns the option on if it is off, before the event lets the socket write. Plain sockets
// are served as TLS ones are: a TLS socket's events arrive at the plain socket under it, which
// owns the descriptor.
//
// The hook is put in place while the program is loaded, before any thread runs (Qt's list of
// hooks must not change while threads deliver events). It runs in each socket's own thread.
// installed() is false only if Qt refused the hook; sockets then keep Nagle on, and the HTTP
// client says so in its log.

namespace velmora {

class LowDelaySockets {
public:
    static bool installed();
};

} // namespace velmora
