#pragma once
// What the JSON-line client programs (vm_peer, vm_client) share: their server arguments
//   --base-url URL --ca PATH --mqtt-port N [--mqtt-host H]
// and their loop: every event printed as one compact JSON line, beginning with
// {"event":"ready"}; each input line that is a JSON object handed to the client, any other
// line answered with an error event; at the end of the input a signed-in client signs out
// (waiting at most 10 s for "signedOut") and the program ends.

#include "Peer.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>

namespace velmora::test {

void printEvent(const QJsonObject &event);
// False when an argument is unknown or one of the three required ones is missing.
bool parseServerArguments(const QStringList &arguments, Peer::Server *server);

struct JsonLinesClient {
    std::function<void(const QJsonObject &)> handle;
    std::function<bool()> isSignedIn;
};

int serveJsonLines(const JsonLinesClient &client,
                   const std::function<void(const std::function<void(const QJsonObject &)> &)> &watchEvents);

// Runs the event loop of the program's application object; client.handle's events must
// reach printEvent and sign-outs must report "signedOut" through events.
template <typename Client>
int serveJsonLines(Client &client)
{
    QObject::connect(&client, &Client::event, &printEvent);
    return serveJsonLines(JsonLinesClient{[&client](const QJsonObject &command) { client.handle(command); },
                                          [&client] { return client.isSignedIn(); }},
                          [&client](const std::function<void(const QJsonObject &)> &watch) {
                              QObject::connect(&client, &Client::event, watch);
                          });
}

} // namespace velmora::test
