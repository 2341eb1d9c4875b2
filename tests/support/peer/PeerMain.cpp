// vm_peer: a headless client of the IM service for two-client tests (see Peer.h).
//
//   vm_peer --base-url URL --ca PATH --mqtt-port N [--mqtt-host H] [--service-account ID]
//
// Reads commands from standard input, one JSON object a line, and prints every event on
// standard output, one compact JSON object a line, beginning with {"event":"ready"}. A
// line that is no JSON object gets an error event. When its input ends it signs out (if
// signed in, waiting at most 10 s for the server) and exits.

#include "JsonLinesProgram.h"
#include "Peer.h"

#include <QCoreApplication>

#include <iostream>

using namespace velmora::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Peer::Server server;
    if (!parseServerArguments(app.arguments(), &server)) {
        std::cerr << "usage: vm_peer --base-url URL --ca PATH --mqtt-port N [--mqtt-host H] [--service-account ID]" << std::endl;
        return 2;
    }
    if (!Peer::prepareProcess(server)) {
        std::cerr << "vm_peer: cannot prepare for the server" << std::endl;
        return 1;
    }
    // Never freed: answers to its last calls can still come from the service threads while
    // the process ends, and each reaches it through a call queued on it.
    static Peer *peer = new Peer;
    return serveJsonLines(*peer);
}
