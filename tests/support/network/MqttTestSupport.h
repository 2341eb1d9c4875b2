#pragma once
// Helpers for the push client tests: one fake HTTPS service, test CA and mosquitto broker
// per test process, the login settings of the account "alice", and a second client
// standing in for alice's phone (or the system) on that broker (MqttPeer.h).

#include "MqttBroker.h"
#include "MqttPeer.h"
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
    // A connected client of the given user on this suite's broker, standing in for another
    // device.
    static std::unique_ptr<QMQTT::Client> connectedPeer(const QString &user, const QString &password,
                                                        const QString &clientId)
    {
        return test::connectedPeer(s_broker->port(), user, password, clientId);
    }

private:
    inline static std::unique_ptr<NetworkTestBed> s_bed;
    inline static std::unique_ptr<MqttBroker> s_broker;
};

} // namespace velmora::test
