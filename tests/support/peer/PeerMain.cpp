// vm_peer: a headless client of the IM service for two-client tests (see Peer.h).
//
//   vm_peer --base-url URL --ca PATH --mqtt-port N [--mqtt-host H] [--service-account ID]
//
// Reads commands from standard input, one JSON object a line, and prints every event on
// standard output, one compact JSON object a line, beginning with {"event":"ready"}. A
// line that is no JSON object gets an error event. When its input ends it signs out (if
// signed in, waiting at most 10 s for the server) and exits.

#include "Peer.h"
#include "StdinLines.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <iostream>

using velmora::test::Peer;

namespace {

void print(const QJsonObject &event)
{
    std::cout << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

bool parseArguments(const QStringList &arguments, Peer::Server *server)
{
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &key = arguments[i];
        const QString &value = arguments[i + 1];
        if (key == QLatin1String("--base-url"))
            server->baseUrl = value;
        else if (key == QLatin1String("--ca"))
            server->caPath = value;
        else if (key == QLatin1String("--mqtt-port"))
            server->mqttPort = quint16(value.toUInt());
        else if (key == QLatin1String("--mqtt-host"))
            server->mqttHost = value;
        else if (key == QLatin1String("--service-account"))
            server->serviceAccountId = value.toLongLong();
        else
            return false;
    }
    return !server->baseUrl.isEmpty() && !server->caPath.isEmpty() && server->mqttPort != 0;
}

// Ends the program once the peer has signed out, or at once when it is not signed in.
void endAfterSignOut(Peer &peer)
{
    if (!peer.isSignedIn()) {
        QCoreApplication::quit();
        return;
    }
    QObject::connect(&peer, &Peer::event, [](const QJsonObject &event) {
        if (event.value("event") == QLatin1String("signedOut"))
            QCoreApplication::quit();
    });
    QTimer::singleShot(10000, [] { QCoreApplication::quit(); });
    peer.handle({{"cmd", "signOut"}});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Peer::Server server;
    if (!parseArguments(app.arguments(), &server)) {
        std::cerr << "usage: vm_peer --base-url URL --ca PATH --mqtt-port N [--mqtt-host H] [--service-account ID]" << std::endl;
        return 2;
    }
    if (!Peer::prepareProcess(server)) {
        std::cerr << "vm_peer: cannot prepare for the server" << std::endl;
        return 1;
    }
    Peer peer;
    QObject::connect(&peer, &Peer::event, &print);

    const velmora::test::StdinLines input(
        [&peer](const QByteArray &line) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                peer.handle(document.object());
            else
                print({{"event", "error"}, {"message", "not a JSON object"}});
        },
        [&peer] { endAfterSignOut(peer); });
    print({{"event", "ready"}});
    return app.exec();
}
