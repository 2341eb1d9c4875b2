#pragma once
// Everything a test of server access needs, made once per test process: a fresh test CA,
// the fake HTTPS service running on it, Qt's default TLS configuration trusting that CA
// (and nothing else), "serverinfo.ini" naming the fake as account, IM and service server,
// and a network monitor that sees a connected machine whatever the test host has.
//
// Create it before the first ServerInfo::instance() or HttpController::instance() of the
// process, e.g. in a SetUpTestSuite.

#include "FakeService.h"
#include "TestPki.h"

#include <QString>

#include <cstdint>

#include <memory>

namespace velmora::test {

class NetworkTestBed {
public:
    NetworkTestBed();
    ~NetworkTestBed();

    NetworkTestBed(const NetworkTestBed &) = delete;
    NetworkTestBed &operator=(const NetworkTestBed &) = delete;

    bool ok() const { return m_ok; }
    FakeService &fake() { return *m_fake; }
    const TestPki &pki() const { return *m_pki; }
    // "https://127.0.0.1:<port>"
    QString baseUrl() const;

private:
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<FakeService> m_fake;
    bool m_ok = false;
};

// Lets the network monitor see one running interface with a private address.
void presentConnectedNetwork();
// Lets the network monitor see only a loopback interface.
void presentDisconnectedNetwork();
// Makes pemCaCert the only CA of Qt's default TLS configuration; false for bad PEM.
bool trustOnlyCa(const QByteArray &pemCaCert);
// Writes serverinfo.ini in the application configuration directory with all three base
// URLs set to baseUrl and the MQTT host and port given, the server's service account
// when it is not 0, and the CA file of a private server when one is named; the program's
// server settings are read again from it.
bool writeServerInfo(const QString &baseUrl, const QString &mqttHost = QStringLiteral("127.0.0.1"),
                     int mqttPort = 8883, int64_t serviceAccountId = 0, const QString &caFile = QString());

// Returns once the HTTP dispatch thread, then the control thread, handled everything
// queued to them before the call.
void drainHttpThreads();

} // namespace velmora::test
