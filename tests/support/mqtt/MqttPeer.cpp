/*
 * Drives a second MQTT client step by step, turning its signals into blocking calls, and builds
 * the payloads it sends. loginSync() and configSync() give bare messages, which syncPacket() wraps
 * with a type and frames for publishFrom().
 */
#include "MqttPeer.h"

#include "SignalWait.h"

#include "business/proto/sync.pb.h"
#include "network/SyncPacket.h"

#include <QSignalSpy>
#include <QSslConfiguration>

namespace velmora::test {

std::unique_ptr<QMQTT::Client> connectedPeer(quint16 port, const QString &user, const QString &password,
                                             const QString &clientId)
{
    // The TLS settings, trusted certificates included, are the process-wide defaults in force at
    // this moment.
    auto peer = std::make_unique<QMQTT::Client>(QStringLiteral("127.0.0.1"), port,
                                                QSslConfiguration::defaultConfiguration());
    peer->setUsername(user);
    peer->setPassword(password.toUtf8());
    peer->setClientId(clientId);
    // The spy exists before the connection is started, so the signal cannot be missed. The helpers
    // below keep the same order.
    QSignalSpy connected(peer.get(), &QMQTT::Client::connected);
    peer->connectToHost();
    if (!waitForSignal(connected))
        return nullptr;
    return peer;
}

// Any subscribed signal ends the wait; the topic it reports is not compared.
bool subscribePeer(QMQTT::Client &peer, const QString &topic)
{
    QSignalSpy subscribed(&peer, &QMQTT::Client::subscribed);
    peer.subscribe(topic, 1);
    return waitForSignal(subscribed);
}

bool publishFrom(QMQTT::Client &peer, const QString &topic, const QByteArray &payload)
{
    QSignalSpy published(&peer, &QMQTT::Client::published);
    // An id of 0 from publish() counts as failure and skips the wait.
    return peer.publish(QMQTT::Message(0, topic, payload, 1)) != 0 && waitForSignal(published);
}

QByteArray syncPacket(quint32 type, const QByteArray &data)
{
    proto::Sync sync;
    sync.set_type(type);
    // The conversion keeps the length, so zero bytes within the serialised data survive.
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

QByteArray configSync(const QString &name)
{
    proto::ConfigSync config;
    config.set_field_1(0);
    config.set_name(name.toStdString());
    config.set_field_3("1");
    return QByteArray::fromStdString(config.SerializeAsString());
}

} // namespace velmora::test
