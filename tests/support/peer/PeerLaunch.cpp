/*
 * Starts the test bed's programs as child processes and turns their first JSON events into values
 * a test can use. FakeServiceProcess::ready() has to succeed before server() and account() hold
 * what the service reported; that Server then goes to startPeer or startSignedInClient, which both
 * launch through startJsonProgram. A failed start or sign-in comes back as null, and the child
 * link is destroyed on the way out.
 */
#include "PeerLaunch.h"

#include <QJsonArray>

namespace velmora::test {

QStringList serverArguments(const Peer::Server &server)
{
    return {QStringLiteral("--base-url"), server.baseUrl, QStringLiteral("--ca"), server.caPath,
            QStringLiteral("--mqtt-port"), QString::number(server.mqttPort), QStringLiteral("--mqtt-host"),
            server.mqttHost, QStringLiteral("--service-account"), QString::number(server.serviceAccountId)};
}

std::unique_ptr<ChildLink> startJsonProgram(const QString &program, const Peer::Server &server, const QString &name,
                                            int timeoutMs)
{
    auto child = std::make_unique<ChildLink>(program, serverArguments(server), name);
    // An empty object means that no ready event came within timeoutMs.
    if (child->waitFor(QStringLiteral("ready"), {}, timeoutMs).isEmpty())
        return nullptr;
    return child;
}

std::unique_ptr<ChildLink> startPeer(const Peer::Server &server, const QString &name)
{
    return startJsonProgram(QStringLiteral(VM_PEER_PATH), server, name);
}

std::unique_ptr<ChildLink> startSignedInClient(const Peer::Server &server, const FakeAccount &account,
                                               const QString &name, int timeoutMs)
{
    auto client = startJsonProgram(QStringLiteral(VM_CLIENT_PATH), server, name, timeoutMs);
    if (!client)
        return nullptr;
    // The same timeoutMs is given to the start and again to the sign-in, so with 60000 the two
    // waits together can approach 120 seconds.
    const QJsonObject signedIn = client->call({{"cmd", "signIn"},
                                               {"mobile", QString::fromStdString(account.mobile)},
                                               {"password", QString::fromStdString(account.password)}},
                                              QStringLiteral("signedIn"), timeoutMs);
    // An object without an "event" member compares unequal too, so an empty reply also ends in
    // null.
    if (signedIn.value("event") != QLatin1String("signedIn"))
        return nullptr;
    return client;
}

FakeServiceProcess::FakeServiceProcess(int accounts, const QStringList &options)
    : ChildLink(QStringLiteral(VM_FAKE_SERVICE_PATH),
                QStringList{QStringLiteral("--accounts"), QString::number(accounts)} + options,
                QStringLiteral("fake-service"))
{
}

bool FakeServiceProcess::ready(int timeoutMs)
{
    const QJsonObject ready = waitFor(QStringLiteral("ready"), {}, timeoutMs);
    if (ready.isEmpty())
        return false;
    m_server.baseUrl = ready.value("baseUrl").toString();
    m_server.caPath = ready.value("ca").toString();
    m_server.mqttPort = quint16(ready.value("mqttPort").toInt());
    // Ids pass through a double, which is exact for whole numbers up to 2^53 (9007199254740992).
    m_serviceAccountId = int64_t(ready.value("serviceAccount").toDouble());
    m_server.serviceAccountId = m_serviceAccountId;
    m_brokerPid = qint64(ready.value("brokerPid").toDouble());
    // Emptied first so that a repeated call replaces the list; account(n) relies on the reported
    // order, with account(1) at index 0.
    m_accounts.clear();
    for (const QJsonValue &value : ready.value("accounts").toArray()) {
        const QJsonObject o = value.toObject();
        FakeAccount account;
        account.id = int64_t(o.value("id").toDouble());
        account.mobile = o.value("mobile").toString().toStdString();
        account.password = o.value("password").toString().toStdString();
        account.smsCode = o.value("smsCode").toString().toStdString();
        account.nickName = o.value("nickName").toString().toStdString();
        account.cid = o.value("cid").toString().toStdString();
        m_accounts.push_back(account);
    }
    return true;
}

} // namespace velmora::test
