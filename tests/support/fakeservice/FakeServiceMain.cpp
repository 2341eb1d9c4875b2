// vm_fake_service: the test HTTPS service as a program of its own, for end-to-end runs.
// With --accounts it runs the whole fake IM service instead (FakeImServiceMode.h).
//
//   vm_fake_service --dir DIR [--routes FILE] [--host H] [--port N]
//
// Makes a test CA and server certificate in DIR, serves on H (127.0.0.1) and port N (any
// free one), and prints "port N" and "ca PATH" on standard output. Routes come from FILE,
// a JSON array of route objects, and from standard input, one route object per line; the
// line "release" lets held answers go on. Each request received is printed as one JSON
// line. Ends at the end of standard input, or on SIGINT or SIGTERM.
//
// A route object: {"method", "path", "status", "body" or "bodyBase64", "contentType",
// "headers": {name: value}, "delayMs", "hang", "stallAfterBytes", "chunkSize",
// "chunkDelayMs", "omitLength"}.

#include "FakeImServiceMode.h"
#include "FakeService.h"
#include "TestPki.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using velmora::test::FakeRequest;
using velmora::test::FakeResponse;
using velmora::test::FakeService;

namespace {

std::mutex g_outputMutex;

void printLine(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::cout << line << std::endl;
}

FakeResponse responseFrom(const QJsonObject &o)
{
    FakeResponse r;
    r.status = o.value("status").toInt(200);
    r.body = o.contains("bodyBase64") ? QByteArray::fromBase64(o.value("bodyBase64").toString().toLatin1()).toStdString()
                                      : o.value("body").toString().toStdString();
    r.contentType = o.value("contentType").toString("application/octet-stream").toStdString();
    const QJsonObject headers = o.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        r.headers.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
    r.delayMs = o.value("delayMs").toInt();
    r.hang = o.value("hang").toBool();
    r.stallAfterBytes = o.value("stallAfterBytes").toInt(-1);
    r.chunkSize = static_cast<size_t>(o.value("chunkSize").toInt());
    r.chunkDelayMs = o.value("chunkDelayMs").toInt();
    r.omitLength = o.value("omitLength").toBool();
    return r;
}

bool addRoute(FakeService &service, const QJsonObject &o)
{
    const QString method = o.value("method").toString();
    const QString path = o.value("path").toString();
    if (method.isEmpty() || path.isEmpty())
        return false;
    service.on(method.toStdString(), path.toStdString(), responseFrom(o));
    return true;
}

bool loadRoutes(FakeService &service, const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray routes = QJsonDocument::fromJson(f.readAll()).array();
    for (const QJsonValue &route : routes) {
        if (!addRoute(service, route.toObject()))
            return false;
    }
    return true;
}

std::string requestLine(const FakeRequest &r)
{
    QJsonObject headers;
    for (const auto &h : r.headers)
        headers.insert(QString::fromStdString(h.first), QString::fromStdString(h.second));
    const QJsonObject o{{"method", QString::fromStdString(r.method)},
                        {"path", QString::fromStdString(r.path)},
                        {"target", QString::fromStdString(r.target)},
                        {"headers", headers},
                        {"bodyBase64", QString::fromLatin1(QByteArray::fromStdString(r.body).toBase64())}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Reads commands until standard input ends, then asks the process to end.
void readCommands(FakeService &service)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            service.releaseHeld();
            continue;
        }
        if (!addRoute(service, QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()))
            std::cerr << "bad route line: " << line << std::endl;
    }
    kill(getpid(), SIGTERM);
}

} // namespace

int main(int argc, char **argv)
{
    if (velmora::test::isMultiAccountMode(argc, argv))
        return velmora::test::runMultiAccountMode(argc, argv);
    std::string dir, routes, host = "127.0.0.1";
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--dir")
            dir = argv[i + 1];
        else if (key == "--routes")
            routes = argv[i + 1];
        else if (key == "--host")
            host = argv[i + 1];
        else if (key == "--port")
            port = std::atoi(argv[i + 1]);
    }
    if (dir.empty()) {
        std::cerr << "usage: vm_fake_service --dir DIR [--routes FILE] [--host H] [--port N]" << std::endl;
        return 2;
    }

    // Every thread inherits the blocked signals; the main thread takes them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    velmora::test::TestPki pki(dir);
    if (!pki.ok()) {
        std::cerr << "test PKI: " << pki.error() << std::endl;
        return 1;
    }
    FakeService service(pki);
    if (!routes.empty() && !loadRoutes(service, QString::fromStdString(routes))) {
        std::cerr << "cannot read routes from " << routes << std::endl;
        return 1;
    }
    service.setObserver([](const FakeRequest &r) { printLine(requestLine(r)); });
    if (!service.start(host, port)) {
        std::cerr << "cannot listen on " << host << ":" << port << std::endl;
        return 1;
    }
    printLine("port " + std::to_string(service.port()));
    printLine("ca " + pki.caCertPath());

    std::thread commands(readCommands, std::ref(service));
    commands.detach();
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    return 0;
}
