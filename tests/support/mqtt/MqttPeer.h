#pragma once
// Another MQTT client on a test broker, standing in for the user's phone (or the system):
// connecting it, subscribing and publishing with the broker's acknowledgement, and the
// sync packets the phone sends the PC. Bounded waits; each helper reports failure by a
// null client or false.

#include "mqtt/Client.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace velmora::test {

// A client of user connected over TLS to the broker on loopback port; null when it did
// not connect.
std::unique_ptr<QMQTT::Client> connectedPeer(quint16 port, const QString &user, const QString &password,
                                             const QString &clientId);
bool subscribePeer(QMQTT::Client &peer, const QString &topic);
// Publishes at QoS 1 and waits for the broker's acknowledgement.
bool publishFrom(QMQTT::Client &peer, const QString &topic, const QByteArray &payload);

// A framed sync packet of the given type around data.
QByteArray syncPacket(quint32 type, const QByteArray &data);
// A serialised LoginSync; action 1 signs the PC out.
QByteArray loginSync(qint64 timestamp, quint32 action, quint32 from = 2);
// A serialised ConfigSync: the phone changed the account setting of that item name.
QByteArray configSync(const QString &name);

} // namespace velmora::test
