// Sync packets: the frame the writer produces, the reader's checks and routing to the
// application bus, login syncs and the peer's online state, and packets held back until
// the application login, against a real broker where it matters.

#include "LogCapture.h"
#include "MqttTestSupport.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/sync.pb.h"
#include "network/MqttClient.h"
#include "network/SyncPacket.h"

#include <QSignalSpy>
#include <QStringList>

using namespace velmora;
using namespace velmora::test;

namespace {

// The application bus signals of the sync reader, in emission order.
class BusRecorder {
public:
    // The connections have no receiver object, so the lambdas run directly in the emitting thread
    // and the events keep their order. For the same reason nothing ends them by itself: each is
    // kept for the destructor, without which a later signal would call into a recorder that is
    // gone.
    BusRecorder()
    {
        AppSignals *bus = AppSignals::instance();
        record(QObject::connect(bus, &AppSignals::messageSync, [this](QByteArray d) { add("message", d); }));
        record(QObject::connect(bus, &AppSignals::friendSync, [this](QByteArray d) { add("friend", d); }));
        record(QObject::connect(bus, &AppSignals::configSync, [this](QByteArray d) { add("config", d); }));
        record(QObject::connect(bus, &AppSignals::accountSync, [this](QByteArray d) { add("account", d); }));
        record(QObject::connect(bus, &AppSignals::peerLogout, [this] { add("peerLogout", {}); }));
        record(QObject::connect(bus, &AppSignals::peerOnlineStatus,
                                [this](bool on) { add(on ? "online" : "offline", {}); }));
    }
    ~BusRecorder()
    {
        for (const auto &c : connections)
            QObject::disconnect(c);
    }

    QStringList events;

private:
    void record(QMetaObject::Connection c) { connections.append(c); }
    void add(const char *name, const QByteArray &data)
    {
        // An event with data reads "message:m", one without it just "online". A sync whose data is
        // empty therefore shows only its name.
        events << (data.isEmpty() ? QString::fromLatin1(name) : QString::fromLatin1(name) + ':' + QString::fromUtf8(data));
    }
    QList<QMetaObject::Connection> connections;
};

// Builds a frame by hand: one byte of version, one of type, four of length with the highest first,
// then the body. The length is the caller's word and is not taken from the body, so a frame can
// contradict itself.
QByteArray withHeader(quint8 version, quint8 type, quint32 length, const QByteArray &body)
{
    QByteArray packet;
    packet.append(char(version)).append(char(type));
    // Each cast keeps the low eight bits: a length of 999 gives the bytes 0, 0, 3 and 231 (3 * 256
    // + 231).
    packet.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return packet + body;
}

// Takes the body out of a well-formed packet, so that a test can put a wrong header before a body
// that parses.
QByteArray syncBody(quint32 type, const QByteArray &data)
{
    return SyncPacket::body(syncPacket(type, data));
}

class SyncPacketTest : public MqttTest {
protected:
    void SetUp() override
    {
        MqttTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // client would be set up on a broken fixture.
        if (HasFatalFailure())
            return;
        client = std::make_unique<MqttClient>();
        client->setMqttInfo(aliceInfo());
        client->setSyncTopics(kSyncPubTopic, kSyncSubTopic);
        client->setAccount(42);
        // The login syncs in the cases below are measured against this time.
        client->setLoginTime(1000);
    }

    bool loginToBroker()
    {
        // The spy must exist before the connect, or a state change could go unseen. Only the first
        // state counts: any other than LoggedIn is a failure, even if a login followed.
        QSignalSpy states(client.get(), &MqttClient::logStateChange);
        client->connectBroker(true);
        return waitForSignal(states) && states.at(0).at(0).toUInt() == MqttClient::LoggedIn;
    }

    std::unique_ptr<MqttClient> client;
};

TEST_F(SyncPacketTest, ReaderChecksTheHeaderAndRoutesByType)
{
    // warning: the one warning line a dropped packet gives ("" for none at all).
    const struct {
        const char *name;
        QByteArray packet;
        QStringList expected;
        const char *warning;
    } cases[] = {
        {"shorter than the header", QByteArray("\x00\x0f\x00\x00\x00", 5), {}, ""},
        {"version 1", withHeader(1, 15, 0, syncBody(0, "a")), {}, "message version is not 0"},
        {"package type 16", withHeader(0, 16, 0, syncBody(0, "a")), {}, "PackageType:  16  is not supported."},
        {"empty body", withHeader(0, 15, 0, {}), {}, "sync message protobuf parser error."},
        {"body that does not parse", withHeader(0, 15, 3, "\xff\xff\xff"), {}, "sync message protobuf parser error."},
        {"length field larger than the body", withHeader(0, 15, 999, syncBody(0, "len")), {"message:len"}, nullptr},
        {"length field zero", withHeader(0, 15, 0, syncBody(2, "zero")), {"friend:zero"}, nullptr},
        {"message sync", syncPacket(0, "m"), {"message:m"}, nullptr},
        {"friend sync", syncPacket(2, "f"), {"friend:f"}, nullptr},
        {"config sync", syncPacket(3, "c"), {"config:c"}, nullptr},
        {"account sync", syncPacket(4, "acc"), {"account:acc"}, nullptr},
        {"unsupported type 5", syncPacket(5, "x"), {}, "unsupported sync type:  5  is received."},
    };
    for (const auto &c : cases) {
        BusRecorder bus;
        LogCapture log;
        // Called directly, this delivers at once although no application login was announced;
        // holding packets back happens on the way in through onMessageReceived. The rows with
        // length 999 and 0 still deliver, as the length field does not decide whether a body is
        // accepted.
        client->handleSyncPacket(c.packet);
        EXPECT_EQ(bus.events, c.expected) << c.name;
        // A null warning means the log is not looked at, an empty one that it must have no line,
        // and a text that it must contain it.
        if (c.warning && *c.warning) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning)))
                << c.name << ": " << log.messages().join('|').toStdString();
        }
        if (c.warning && !*c.warning) {
            EXPECT_TRUE(log.messages().isEmpty()) << c.name;
        }
    }
}

// Only a sync strictly newer than the own login counts: against 1000, a stamp of 1000 is ignored
// and 1001 is taken. With an own login time of 0 even 5000 is ignored. Action 3 sets the peer
// offline; action 1 announces offline too, yet isPeerOnline() stays true, so signal and state have
// to be checked apart.
TEST_F(SyncPacketTest, LoginSyncNewerThanOwnLoginSetsThePeerState)
{
    const struct {
        const char *name;
        qint64 loginTime;
        QByteArray data;
        QStringList expected;
        bool peerOnlineAfter;
    } cases[] = {
        {"same time is ignored", 1000, loginSync(1000, 3), {}, true},
        {"older is ignored", 1000, loginSync(999, 3), {}, true},
        {"no login time set", 0, loginSync(5000, 3), {}, true},
        {"offline", 1000, loginSync(1001, 3), {"offline"}, false},
        {"logged out: logout before offline, state kept", 1000, loginSync(1001, 1), {"peerLogout", "offline"}, true},
        {"unknown action", 1000, loginSync(1001, 7), {}, true},
        {"unparsable", 1000, QByteArray("\x08", 1), {}, true},
        // Compared as unsigned: a negative time stamp is larger than any login time.
        {"negative time stamp", 1000, loginSync(-1, 3), {"offline"}, false},
    };
    for (const auto &c : cases) {
        client->setMqttInfo(aliceInfo()); // peer online again
        client->setLoginTime(c.loginTime);
        BusRecorder bus;
        client->handleSyncPacket(syncPacket(1, c.data));
        EXPECT_EQ(bus.events, c.expected) << c.name;
        EXPECT_EQ(client->isPeerOnline(), c.peerOnlineAfter) << c.name;
    }

    client->setLoginTime(1000);
    client->handleSyncPacket(syncPacket(1, loginSync(2000, 3)));
    for (quint32 action : {0u, 2u}) {
        // Puts the peer offline again for each action, as the round before left it online. The
        // stamp 2000 works every time because it is compared with the own login time, not with the
        // last sync.
        client->handleSyncPacket(syncPacket(1, loginSync(2000, 3)));
        ASSERT_FALSE(client->isPeerOnline());
        // Made only now, so that the offline event just caused is not recorded.
        BusRecorder bus;
        client->handleSyncPacket(syncPacket(1, loginSync(2000, action)));
        EXPECT_EQ(bus.events, QStringList{"online"}) << action;
        EXPECT_TRUE(client->isPeerOnline()) << action;
    }
}

TEST_F(SyncPacketTest, WriterPublishesAFramedSyncOnlyWhileThePeerIsOnline)
{
    ASSERT_TRUE(loginToBroker());
    auto phone = connectedPeer(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(phone && subscribePeer(*phone, kSyncPubTopic));
    QSignalSpy received(phone.get(), &QMQTT::Client::received);
    QSignalSpy outcomes(client.get(), &MqttClient::syncPublished);

    client->handleSyncPacket(syncPacket(1, loginSync(2000, 3)));
    ASSERT_FALSE(client->isPeerOnline());
    // The size is given because the second byte is zero: without it the array would end after the
    // first.
    const QByteArray readPositions("\x08\x00\x12\x06\x08\x01\x10\x02\x18\x02", 10);
    client->onSendMessageSync(readPositions);
    // No wait is needed, as the refusal is reported before the call returns.
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_FALSE(outcomes.at(0).at(1).toBool()) << "not sent while the phone is offline";

    // Action 0, newer than the own login, brings the peer back online; without it the next send
    // would be refused as well.
    client->handleSyncPacket(syncPacket(1, loginSync(2001, 0)));
    // Through the bus, queued, as the message service hands them over.
    emit MessageSigSlots::instance()->readSyncReady(readPositions);
    // The second outcome needs the event loop: the call is queued, and the broker's
    // acknowledgement has to come in.
    ASSERT_TRUE(waitForSignal(outcomes, 2));
    EXPECT_EQ(outcomes.at(1).at(0).toByteArray(), readPositions);
    EXPECT_TRUE(outcomes.at(1).at(1).toBool()) << "acknowledged by the broker";

    ASSERT_TRUE(waitForSignal(received));
    // A single packet also shows that the refused one was not kept and sent later.
    ASSERT_EQ(received.count(), 1) << "the offline attempt published nothing";
    const auto message = received.at(0).at(0).value<QMQTT::Message>();
    // QoS 1 is what makes the broker acknowledge the packet. A retained one would be handed again
    // to each later subscriber.
    EXPECT_EQ(message.qos(), 1);
    EXPECT_FALSE(message.retain());
    const QByteArray packet = message.payload();
    proto::Sync sync;
    sync.set_type(0);
    sync.set_data(readPositions.toStdString());
    // The size is worked out from a message built here, so the header's length field is checked
    // against a value the writer did not supply.
    const auto s = quint32(sync.ByteSizeLong());
    ASSERT_EQ(packet.size(), int(6 + s));
    EXPECT_EQ(packet.left(6), withHeader(0, 15, s, {}));
    proto::Sync read;
    ASSERT_TRUE(read.ParseFromArray(packet.constData() + 6, packet.size() - 6));
    // Type 0 is also what an unset field reads as, so its presence has to be checked apart from
    // its value.
    EXPECT_TRUE(read.has_type());
    EXPECT_EQ(read.type(), 0u);
    EXPECT_EQ(QByteArray::fromStdString(read.data()), readPositions);
}

TEST_F(SyncPacketTest, SendWithoutConnectionReportsNotDelivered)
{
    // There was no broker login here, while the peer counts as online since setMqttInfo. The
    // refusal thus comes from the missing connection, not from the peer's state.
    QSignalSpy outcomes(client.get(), &MqttClient::syncPublished);
    client->onSendMessageSync("positions");
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_FALSE(outcomes.at(0).at(1).toBool());
}

TEST_F(SyncPacketTest, PacketsHeldBeforeAppLoginArriveAfterItInOrder)
{
    ASSERT_TRUE(loginToBroker());
    auto phone = connectedPeer(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(phone);
    BusRecorder bus;
    // The second frame has a good header and a body that does not parse. It is held like the
    // others, so the count reaches 4, and is dropped only when the packets are released.
    for (const QByteArray &packet : {syncPacket(0, "1"), withHeader(0, 15, 2, "\xff\xff"), syncPacket(3, "2"),
                                     syncPacket(0, "3")})
        ASSERT_TRUE(publishFrom(*phone, kSyncSubTopic, packet));
    // All four must be in before the login is announced; one that came later would pass straight
    // through and prove nothing about holding.
    ASSERT_TRUE(waitUntil([&] { return client->heldPacketCount() == 4; }));
    EXPECT_TRUE(bus.events.isEmpty());

    emit AppSignals::instance()->appLogin(42);
    // Checked without waiting: the held packets are delivered while appLogin is being emitted.
    EXPECT_EQ(bus.events, (QStringList{"message:1", "config:2", "message:3"})) << "the bad frame is dropped";
    EXPECT_EQ(client->heldPacketCount(), 0);

    ASSERT_TRUE(publishFrom(*phone, kSyncSubTopic, syncPacket(0, "4")));
    // Three released events and the new one, which is no longer held.
    ASSERT_TRUE(waitUntil([&] { return bus.events.size() == 4; }));
    EXPECT_EQ(bus.events.last(), QStringLiteral("message:4"));
}

TEST_F(SyncPacketTest, AccountChangeDropsHeldPacketsAndTheSameAccountKeepsThem)
{
    // Handed in as if received, so no broker login is needed; without an application login both
    // are held.
    for (int i = 0; i < 2; ++i)
        client->onMessageReceived(QMQTT::Message(1, kSyncSubTopic, syncPacket(0, "held"), 1));
    client->setAccount(42);
    EXPECT_EQ(client->heldPacketCount(), 2);
    // Packets held for account 42 must not be delivered once 43 logs in.
    client->setAccount(43);
    EXPECT_EQ(client->heldPacketCount(), 0);
}

} // namespace
