/*
 * Builds the surroundings that server tests run in and offers the switches tests use to change
 * them. The constructor works in stages, each needing the one before: certificates, the fake
 * service running on them, Qt's trust in their CA, then the settings file naming the fake's
 * address. The interface source, the default TLS configuration and the server settings belong to
 * the whole process, so a change made by one test stays until another replaces it.
 */
#include "NetworkTestBed.h"

#include "app/AppDirectories.h"
#include "network/HttpController.h"
#include "network/HttpDispatcher.h"
#include "network/NetworkMonitor.h"
#include "network/ServerInfo.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>

namespace velmora::test {

namespace {

NetworkInterfaceEntry interfaceEntry(const QString &name, QNetworkInterface::InterfaceFlags flags,
                                     const QString &address)
{
    NetworkInterfaceEntry entry;
    entry.name = name;
    entry.humanReadableName = name;
    entry.flags = flags;
    entry.addresses.append(QHostAddress(address));
    return entry;
}

std::string pkiDir()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/vm-test-pki");
    QDir().mkpath(dir);
    return dir.toStdString();
}

} // namespace

// Without certificates the constructor stops early: m_fake stays null and ok() is false. Otherwise
// the && chain ends at the first failure, so a fake that did not start leaves the TLS defaults and
// the settings file untouched.
NetworkTestBed::NetworkTestBed()
    : m_pki(std::make_unique<TestPki>(pkiDir()))
{
    if (!m_pki->ok())
        return;
    m_fake = std::make_unique<FakeService>(*m_pki);
    m_ok = m_fake->start() && trustOnlyCa(QByteArray::fromStdString(m_pki->caCertPem()))
        && writeServerInfo(baseUrl());
    presentConnectedNetwork();
}

NetworkTestBed::~NetworkTestBed()
{
    // m_fake is null when the certificates could not be made. Being declared after m_pki, it is
    // also destroyed first, while the certificates it was built from still exist.
    if (m_fake)
        m_fake->stop();
}

QString NetworkTestBed::baseUrl() const
{
    return m_fake ? QString::fromStdString(m_fake->baseUrl()) : QString();
}

void presentConnectedNetwork()
{
    NetworkMonitor::setInterfaceSource([] {
        const auto running = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        return QList<NetworkInterfaceEntry>{
            interfaceEntry(QStringLiteral("lo"), running | QNetworkInterface::IsLoopBack, QStringLiteral("127.0.0.1")),
            interfaceEntry(QStringLiteral("eth0"), running, QStringLiteral("192.168.10.20"))};
    });
}

void presentDisconnectedNetwork()
{
    NetworkMonitor::setInterfaceSource([] {
        const auto running = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        return QList<NetworkInterfaceEntry>{
            interfaceEntry(QStringLiteral("lo"), running | QNetworkInterface::IsLoopBack, QStringLiteral("127.0.0.1"))};
    });
}

bool trustOnlyCa(const QByteArray &pemCaCert)
{
    // Text without a readable certificate gives an empty list, and the function then returns
    // before changing the default configuration.
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pemCaCert, QSsl::Pem);
    if (certs.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(certs);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Only sockets made from here on take this configuration; those that exist already keep
    // theirs.
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

bool writeServerInfo(const QString &baseUrl, const QString &mqttHost, int mqttPort, int64_t serviceAccountId,
                     const QString &caFile)
{
    const QString dir = appConfigDir();
    QFile file(dir + QStringLiteral("/serverinfo.ini"));
    // The empty directory is tested before open() runs, since the path would then be
    // "/serverinfo.ini" at the root of the file system.
    if (dir.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "[General]\n"
        << "account_url=" << baseUrl << '\n'
        << "im_url=" << baseUrl << '\n'
        << "work_bench_url=" << baseUrl << '\n'
        << "mqtt_url=" << mqttHost << '\n'
        << "mqtt_port=" << mqttPort << '\n';
    // A zero account or an empty CA path leaves its key out of the file altogether, and truncation
    // has removed what an earlier call wrote.
    if (serviceAccountId != 0)
        out << "service_account_id=" << serviceAccountId << '\n';
    if (!caFile.isEmpty())
        out << "ca_file=" << caFile << '\n';
    // A write error shows in status() only once the stream's buffer has gone to the file. The text
    // must also be out before the settings are read again.
    out.flush();
    if (out.status() != QTextStream::Ok)
        return false;
    // The program reads the file once; a test bed of this process may have written another.
    file.close();
    ServerInfo::instance().reload();
    return true;
}

void drainHttpThreads()
{
    HttpController *controller = HttpController::instance();
    // An empty call queued with a blocking connection returns after the events queued before it.
    // The dispatcher goes first because what it handles may queue work to the controller, which
    // the second call then waits for. Calling this from either of the two threads would deadlock.
    QMetaObject::invokeMethod(controller->httpDispatcher(), [] {}, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(controller, [] {}, Qt::BlockingQueuedConnection);
}

} // namespace velmora::test
