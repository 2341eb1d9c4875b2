// Read positions between this client and a scripted phone: a second MQTT client of the
// same user on the fake IM service's broker (TLS, per-user ACLs). The test process signs
// in as the account's PC through the headless peer, so the real push client carries the
// positions both ways; the message service's peer timer is fired by hand.

#include "FakeImService.h"
#include "LocalPeerTest.h"
#include "MessageRows.h"
#include "MqttBroker.h"
#include "MqttPeer.h"
#include "SignalWait.h"

#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/sync.pb.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/SyncPacket.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;
using Entry = MessageSigSlots::ReadSyncEntry;
using Position = ReadPosition;

QByteArray positions(const std::vector<Position> &list)
{
    return readPositionPayload(list);
}

class ReadPositionSyncTest : public LocalPeerTest {
protected:
    ReadPositionSyncTest() : LocalPeerTest(2) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal(false));
        service = startEngine();
        client = MqttThread::instance()->client();
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::peerReadSyncReady, &context,
                         [this](const QVector<Entry> &entries) {
                             QMutexLocker locker(&lock);
                             announced.emplace_back(entries.begin(), entries.end());
                         },
                         Qt::DirectConnection);
        ASSERT_TRUE(local->signInHere(fake.account(1)));
        connectPhone();
    }

    const FakeAccount &account() const { return fake.account(1); }

    // The phone signs in to the broker and listens on the topic the PC writes to.
    void connectPhone()
    {
        phone = connectedPeer(fake.mqttPort(), QString::fromStdString(account().mqttUser),
                              QString::fromStdString(account().mqttPassword), QStringLiteral("scripted-phone"));
        ASSERT_TRUE(phone);
        ASSERT_TRUE(subscribePeer(*phone, QString::fromStdString(account().syncSubscribeTopic(FakeDevice::Phone))));
        QObject::connect(phone.get(), &QMQTT::Client::received, &context, [this](const QMQTT::Message &message) {
            proto::Sync sync;
            const QByteArray body = SyncPacket::body(message.payload());
            proto::MessageSync read;
            if (!sync.ParseFromArray(body.constData(), body.size()) || sync.type() != 0
                || !read.ParseFromString(sync.data()))
                return;
            for (const proto::MessageSyncDetail &detail : read.details())
                atPhone.emplace_back(detail.session_type(), detail.session_id(), detail.read_ts());
        });
    }
    bool phoneSays(quint32 type, const QByteArray &data)
    {
        return publishFrom(*phone, QString::fromStdString(account().syncPublishTopic(FakeDevice::Phone)),
                           syncPacket(type, data));
    }
    // The phone reports that it is online (a login newer than the PC's).
    bool phoneOnline()
    {
        return phoneSays(1, loginSync(QDateTime::currentMSecsSinceEpoch() + 60000, 0));
    }
    // The user reads a one-to-one conversation here up to a message of the given time.
    void readHere(int64_t peer, int64_t time)
    {
        const QByteArray id = QStringLiteral("read-%1-%2").arg(peer).arg(time).toLatin1();
        addRow(service->cache(), {id.constData(), 1, MessageTypeP2P, peer, ContentText, MessageDecrypted,
                                  AttachmentNone, false, false, time});
        MessageSigSlots::instance()->sendReadSync(MessageTypeP2P, peer, false);
    }
    QStringList rows() { return readPositionRows(service->database()); }
    bool rowsBecome(const QStringList &expected)
    {
        return waitUntil([&] { return rows() == expected; }, kWaitMs);
    }
    QString row(int64_t peer, int64_t readTs, bool synced) const
    {
        return QStringLiteral("2/%1/%2/%3").arg(peer).arg(readTs).arg(synced ? 1 : 0);
    }

    MessageService *service = nullptr;
    MqttClient *client = nullptr;
    std::unique_ptr<QMQTT::Client> phone;
    std::vector<Position> atPhone;
    QObject context;
    QMutex lock;
    std::vector<std::vector<Entry>> announced;
};

TEST_F(ReadPositionSyncTest, PositionsReachThePhoneOnceItIsOnlineAndItsOwnComeBackTogether)
{
    const int64_t peer = fake.account(2).id;
    // The PC has not heard from the phone: the position waits unsynced.
    readHere(peer, 1000);
    ASSERT_TRUE(rowsBecome({row(peer, 1000, false)}));

    ASSERT_TRUE(phoneOnline());
    ASSERT_TRUE(rowsBecome({row(peer, 1000, true)}));
    ASSERT_TRUE(waitUntil([&] { return !atPhone.empty(); }, kWaitMs));
    // A second online report sends nothing again: the next packet is the next position.
    ASSERT_TRUE(phoneOnline());
    readHere(peer, 2000);
    ASSERT_TRUE(waitUntil([&] { return atPhone.size() >= 2; }, kWaitMs));
    // 1000 went once. 2000 may go twice: the second online report can still be in handling
    // and resend it while the read here sends it too (a position applies idempotently).
    const std::vector<Position> first{{2, peer, 1000}};
    const std::vector<Position> next{{2, peer, 2000}};
    EXPECT_EQ(std::vector<Position>(atPhone.begin(), atPhone.begin() + 1), first);
    for (auto it = atPhone.begin() + 1; it != atPhone.end(); ++it)
        EXPECT_EQ(std::vector<Position>(it, it + 1), next);
    EXPECT_TRUE(rowsBecome({row(peer, 2000, true)}));

    // The phone's positions, one burst: announced once, when the timer runs out.
    ManualTimer *timer = timers.find("peer read sync");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(phoneSays(0, positions({{2, peer, 3000}})));
    ASSERT_TRUE(phoneSays(0, positions({{1, 9000, 50}, {10, 10, 70}})));
    ASSERT_TRUE(waitUntil([&] { return timer->starts() == 2; }, kWaitMs));
    {
        QMutexLocker locker(&lock);
        EXPECT_TRUE(announced.empty());
    }
    ASSERT_TRUE(timer->fire());
    QMutexLocker locker(&lock);
    ASSERT_EQ(announced.size(), 1u);
    const std::vector<Entry> &batch = announced.front();
    ASSERT_EQ(batch.size(), 3u);
    std::vector<std::tuple<int64_t, int64_t, int>> got;
    for (const Entry &entry : batch)
        got.emplace_back(entry.readTimestamp, entry.dialogId, int(entry.type));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::tuple<int64_t, int64_t, int>>{{50, 9000, 2}, {70, 10, 100}, {3000, peer, 1}}));
}

TEST_F(ReadPositionSyncTest, APositionTheBrokerNeverAcknowledgedGoesOutAfterTheReconnection)
{
    const int64_t peer = fake.account(2).id;
    QMetaObject::invokeMethod(client, [this] { client->setRetryUnitMs(20); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(phoneOnline());
    readHere(peer, 1000);
    ASSERT_TRUE(rowsBecome({row(peer, 1000, true)}));

    QSignalSpy dropped(client->protocolClient(), &QMQTT::Client::disconnected);
    QSignalSpy outcomes(client, &MqttClient::syncPublished);
    fake.broker().stop();
    ASSERT_TRUE(waitForSignal(dropped, 1, kWaitMs));
    readHere(peer, 2000);
    ASSERT_TRUE(waitForSignal(outcomes, 1, kWaitMs));
    EXPECT_FALSE(outcomes.at(0).at(1).toBool());
    EXPECT_EQ(rows(), QStringList({row(peer, 2000, false)}));

    QSignalSpy subscribed(client->protocolClient(), &QMQTT::Client::subscribed);
    ASSERT_TRUE(fake.broker().start());
    ASSERT_TRUE(waitForSignal(subscribed, 4, kWaitMs));
    connectPhone();
    atPhone.clear();
    ASSERT_TRUE(phoneOnline());
    ASSERT_TRUE(waitUntil([&] { return !atPhone.empty(); }, kWaitMs));
    EXPECT_EQ(atPhone, (std::vector<Position>{{2, peer, 2000}}));
    EXPECT_TRUE(rowsBecome({row(peer, 2000, true)}));
}

} // namespace
} // namespace velmora::test
