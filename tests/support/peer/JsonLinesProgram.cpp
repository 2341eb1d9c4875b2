/*
 * Runs a JSON-line client program from its arguments to its exit. Input lines become commands for
 * the client, while its events go out through printEvent. The end of the input starts the
 * shutdown, which signs out first if needed and then leaves the event loop, so serveJsonLines
 * returns only when the program is to end.
 */
#include "JsonLinesProgram.h"

#include "StdinLines.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <iostream>

namespace velmora::test {

void printEvent(const QJsonObject &event)
{
    // std::endl flushes each line; output to a pipe would otherwise sit in the buffer while the
    // test waits for it.
    std::cout << QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

bool parseServerArguments(const QStringList &arguments, Peer::Server *server)
{
    // Arguments are read in pairs after the program name. With six entries i takes 1 and 3 and
    // stops at 5, so a last key without a value is not looked at and its field keeps what the
    // caller's struct held.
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
    // A port that is not a number was read as 0 and is refused here.
    return !server->baseUrl.isEmpty() && !server->caPath.isEmpty() && server->mqttPort != 0;
}

int serveJsonLines(const JsonLinesClient &client,
                   const std::function<void(const std::function<void(const QJsonObject &)> &)> &watchEvents)
{
    const auto endAfterSignOut = [&client, &watchEvents] {
        if (!client.isSignedIn()) {
            QCoreApplication::quit();
            return;
        }
        // The watch is set before the command is handed over, so a "signedOut" that comes while
        // handle() still runs is not missed.
        watchEvents([](const QJsonObject &event) {
            if (event.value("event") == QLatin1String("signedOut"))
                QCoreApplication::quit();
        });
        // Ends the program even if the sign-out is never answered.
        QTimer::singleShot(10000, [] { QCoreApplication::quit(); });
        client.handle({{"cmd", "signOut"}});
    };
    const StdinLines input(
        [&client](const QByteArray &line) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                client.handle(document.object());
            else
                printEvent({{"event", "error"}, {"message", "not a JSON object"}});
        },
        endAfterSignOut);
    // Printed once the input reader exists, so the other side can take it as the sign to send
    // commands.
    printEvent({{"event", "ready"}});
    return QCoreApplication::exec();
}

} // namespace velmora::test
