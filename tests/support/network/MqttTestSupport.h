#pragma once
// Helpers for the push client tests: one fake HTTPS service, test CA and mosquitto broker
// per test process, the login settings of the account "alice", a second client standing
// in for alice's phone (or the system), and sync packets.

#include "MqttBroker.h"
#include "NetworkTestBed.h"

#include "mqtt/Client.h"
#include "network/MqttInfo.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

// Alice's topics: pushes, sync packets from the phone, sync packets to the phone.
inline const QString kPushTopic = QStringLiteral("alice/push");
inline const QString kSyncSubTopic = QStringLiteral("alice/sync/pc");
inline const QString kSyncPubTopic = QStringLiteral("alice/sync/phone");

class MqttTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static NetworkTestBed &bed() { return *s_bed; }
    static MqttBroker &broker() { return *s_broker; }

    // The settings login hands over for alice (topics in login order).
    static MqttInfo aliceInfo(const QString &password = QStringLiteral("alice-pw"));
    // A connected client of the given user, standing in for another device.
    static std::unique_ptr<QMQTT::Client> connectedPeer(const QString &user, const QString &password,
                                                        const QString &clientId);
    static bool subscribePeer(QMQTT::Client &peer, const QString &topic);
    // Publishes at QoS 1 and waits for the broker's acknowledgement.
    static bool publishFrom(QMQTT::Client &peer, const QString &topic, const QByteArray &payload);

private:
    inline static std::unique_ptr<NetworkTestBed> s_bed;
    inline static std::unique_ptr<MqttBroker> s_broker;
};

// A framed sync packet of the given type around data.
QByteArray syncPacket(quint32 type, const QByteArray &data);
// A serialised LoginSync.
QByteArray loginSync(qint64 timestamp, quint32 action, quint32 from = 2);

} // namespace velmora::test
