#include "MqttTestSupport.h"

#include "SignalWait.h"

#include "business/proto/sync.pb.h"
#include "network/NetworkMonitor.h"
#include "network/SyncPacket.h"

#include <QSignalSpy>
#include <QSslConfiguration>

namespace velmora::test {

void MqttTest::SetUpTestSuite()
{
    s_bed = std::make_unique<NetworkTestBed>();
    if (!s_bed->ok())
        return;
    // The monitor makes its first check once, shortly after it is made: let that pass
    // before any client listens, so no test sees a late network-up it did not ask for.
    waitUntil([] { return NetworkMonitor::instance()->isAccessible(); });
    s_broker = std::make_unique<MqttBroker>(s_bed->pki());
    s_broker->addUser(QStringLiteral("alice"), QStringLiteral("alice-pw"), {QStringLiteral("alice/#")},
                      {QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    s_broker->addUser(QStringLiteral("system"), QStringLiteral("system-pw"),
                      {QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    s_broker->addUser(QStringLiteral("bob"), QStringLiteral("bob-pw"), {QStringLiteral("bob/#")});
    s_broker->start();
}

void MqttTest::TearDownTestSuite()
{
    s_broker.reset();
    s_bed.reset();
}

void MqttTest::SetUp()
{
    ASSERT_TRUE(s_bed && s_bed->ok());
    ASSERT_TRUE(s_broker && s_broker->isRunning()) << s_broker->log().constData();
}

MqttInfo MqttTest::aliceInfo(const QString &password)
{
    MqttInfo info;
    info.setHost(QStringLiteral("127.0.0.1"));
    info.setPort(s_broker->port());
    info.setUserName(QStringLiteral("alice"));
    info.setClientId(QStringLiteral("alice-pc"));
    info.setPassword(password);
    info.setTopics({kPushTopic, kSyncSubTopic, QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    return info;
}

std::unique_ptr<QMQTT::Client> MqttTest::connectedPeer(const QString &user, const QString &password,
                                                       const QString &clientId)
{
    auto peer = std::make_unique<QMQTT::Client>(QStringLiteral("127.0.0.1"), s_broker->port(),
                                                QSslConfiguration::defaultConfiguration());
    peer->setUsername(user);
    peer->setPassword(password.toUtf8());
    peer->setClientId(clientId);
    QSignalSpy connected(peer.get(), &QMQTT::Client::connected);
    peer->connectToHost();
    if (!waitForSignal(connected))
        return nullptr;
    return peer;
}

bool MqttTest::subscribePeer(QMQTT::Client &peer, const QString &topic)
{
    QSignalSpy subscribed(&peer, &QMQTT::Client::subscribed);
    peer.subscribe(topic, 1);
    return waitForSignal(subscribed);
}

bool MqttTest::publishFrom(QMQTT::Client &peer, const QString &topic, const QByteArray &payload)
{
    QSignalSpy published(&peer, &QMQTT::Client::published);
    return peer.publish(QMQTT::Message(0, topic, payload, 1)) != 0 && waitForSignal(published);
}

QByteArray syncPacket(quint32 type, const QByteArray &data)
{
    proto::Sync sync;
    sync.set_type(type);
    sync.set_data(data.toStdString());
    return SyncPacket::frame(QByteArray::fromStdString(sync.SerializeAsString()));
}

QByteArray loginSync(qint64 timestamp, quint32 action, quint32 from)
{
    proto::LoginSync login;
    login.set_timestamp(timestamp);
    login.set_action(action);
    login.set_from(from);
    return QByteArray::fromStdString(login.SerializeAsString());
}

} // namespace velmora::test
