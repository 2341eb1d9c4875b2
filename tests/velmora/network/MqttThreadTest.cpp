// The MQTT thread: the client is made and driven in it, login and logout reach it by
// signal, and at quit the read positions the message service hands over while the thread
// waits for it still reach the broker before the client goes.

#include "MqttTestSupport.h"
#include "SignalWait.h"

#include "business/message/MessageSigSlots.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/SyncPacket.h"

#include <QSignalSpy>

#include <atomic>

using namespace velmora;
using namespace velmora::test;

namespace {

class MqttThreadTest : public MqttTest {
protected:
    void SetUp() override
    {
        MqttTest::SetUp();
        if (HasFatalFailure())
            return;
        MqttThread::instance()->start();
        ASSERT_TRUE(waitUntil([] { return MqttThread::instance()->client() != nullptr; }));
        client = MqttThread::instance()->client();
    }

    // The thread is the process's: it stops with each case, so the next one starts it with a
    // client of its own (after a quit the thread runs on without one).
    void TearDown() override
    {
        MessageSigSlots::instance()->setServiceQuitWait(nullptr);
        MqttThread::instance()->stop();
    }

    // Login as the login code does it, from its own thread.
    bool login()
    {
        std::atomic<int> state{-1};
        QObject receiver;
        QObject::connect(client, &MqttClient::logStateChange, &receiver, [&state](quint8 s) { state = s; });
        client->setMqttInfo(aliceInfo());
        client->setSyncTopics(kSyncPubTopic, kSyncSubTopic);
        client->setAccount(42);
        client->setLoginTime(1000);
        emit MqttThread::instance()->mqttLogin();
        return waitUntil([&state] { return state == MqttClient::LoggedIn; });
    }

    QMQTT::ConnectionState connectionState()
    {
        QMQTT::ConnectionState state = QMQTT::STATE_INIT;
        QMetaObject::invokeMethod(
            client, [this, &state] { state = client->protocolClient()->connectionState(); },
            Qt::BlockingQueuedConnection);
        return state;
    }

    static void quitApp()
    {
        QMetaObject::invokeMethod(MqttThread::instance(), "onAppQuit", Qt::QueuedConnection);
    }

    MqttClient *client = nullptr;
};

TEST_F(MqttThreadTest, ClientLivesInTheThreadAndFollowsLoginAndLogout)
{
    EXPECT_EQ(client->thread(), MqttThread::instance()->thread());
    EXPECT_EQ(client->thread()->objectName(), QStringLiteral("MQTT"));
    ASSERT_TRUE(login());
    EXPECT_EQ(connectionState(), QMQTT::STATE_CONNECTED);
    emit MqttThread::instance()->mqttLogout();
    EXPECT_EQ(connectionState(), QMQTT::STATE_DISCONNECTED);
}

TEST_F(MqttThreadTest, ReadPositionsFlushedDuringQuitReachTheBroker)
{
    ASSERT_TRUE(login());
    auto phone = connectedPeer(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(phone && subscribePeer(*phone, kSyncPubTopic));
    QSignalSpy received(phone.get(), &QMQTT::Client::received);

    // The message service flushes its read positions while the MQTT thread waits for it:
    // they arrive as queued calls that the blocked thread cannot run.
    const QByteArray positions("last read positions");
    MessageSigSlots::instance()->setServiceQuitWait([positions](int) {
        emit MessageSigSlots::instance()->readSyncReady(positions);
        return true;
    });
    quitApp();
    ASSERT_TRUE(waitUntil([] { return MqttThread::instance()->client() == nullptr; }));

    ASSERT_TRUE(waitForSignal(received));
    const QByteArray packet = received.at(0).at(0).value<QMQTT::Message>().payload();
    EXPECT_EQ(SyncPacket::checkHeader(packet), SyncPacket::Header::Ok);
    EXPECT_TRUE(SyncPacket::body(packet).contains(positions));
}

TEST_F(MqttThreadTest, ThreadStoppedBeforeTheQuitSlotRanStillHandsOverTheReadPositions)
{
    ASSERT_TRUE(login());
    auto phone = connectedPeer(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(phone && subscribePeer(*phone, kSyncPubTopic));
    QSignalSpy received(phone.get(), &QMQTT::Client::received);
    MessageSigSlots::instance()->setServiceQuitWait([](int) {
        emit MessageSigSlots::instance()->readSyncReady("positions at exit");
        return true;
    });
    MqttThread::instance()->stop();
    EXPECT_FALSE(MqttThread::instance()->isRunning());
    EXPECT_EQ(MqttThread::instance()->client(), nullptr);
    ASSERT_TRUE(waitForSignal(received));
    EXPECT_TRUE(received.at(0).at(0).value<QMQTT::Message>().payload().contains("positions at exit"));
}

TEST_F(MqttThreadTest, QuitWaitsForTheMessageServiceOnlyWithinItsBound)
{
    std::atomic<int> givenTimeout{0};
    MessageSigSlots::instance()->setServiceQuitWait([&givenTimeout](int timeoutMs) {
        givenTimeout = timeoutMs;
        return false; // the service did not finish in time
    });
    quitApp();
    ASSERT_TRUE(waitUntil([] { return MqttThread::instance()->client() == nullptr; }));
    EXPECT_EQ(givenTimeout.load(), MqttThread::kServiceQuitWaitMs);
}

TEST(MessageSigSlotsQuitWait, WithoutAServiceTheWaitEndsAtOnce)
{
    EXPECT_TRUE(MessageSigSlots::instance()->waitServiceQuit(60000));
}

} // namespace
