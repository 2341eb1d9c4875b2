// The libmosquitto client against a real broker: TLS with certificate and host-name
// checks, QoS 1 both ways, a session that survives reconnects, and the failures a caller
// must be told about (refusal, TLS, silence, nothing listening).

#include "mqtt/Client.h"

#include "MqttBroker.h"
#include "SignalWait.h"
#include "TestPki.h"

#include <QDir>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::test;
using QMQTT::Client;

namespace {

// mkpath also succeeds when the directory exists, so tests can share a name and later runs can
// reuse it.
std::string makeDir(const char *name)
{
    const QString dir = QDir::tempPath() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(dir);
    return dir.toStdString();
}

QSslConfiguration trusting(const TestPki &pki)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it, so a client with this
    // configuration trusts the given test CA and none of the system's.
    config.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki.caCertPem())));
    return config;
}

// Holds a test PKI and, for the tests that ask for one, a broker using it. Tests call
// startBroker() first, then makeClient(), which reads the broker's port, and then the waiting
// helpers. The broker is not started in SetUp because the broken-server tests bring their own
// listener.
class MqttAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pki.ok()) << pki.error();
    }

    void startBroker(const QString &address = QStringLiteral("127.0.0.1"))
    {
        broker = std::make_unique<MqttBroker>(pki, address);
        broker->addUser(QStringLiteral("alice"), QStringLiteral("alice-pw"), {QStringLiteral("alice/#")},
                        {QStringLiteral("systemnotice")});
        broker->addUser(QStringLiteral("bob"), QStringLiteral("bob-pw"), {QStringLiteral("bob/#")});
        ASSERT_TRUE(broker->start()) << broker->log().constData();
    }

    std::unique_ptr<Client> makeClient(const QString &user, const QString &password, const QString &clientId,
                                       const QString &host = QStringLiteral("127.0.0.1"))
    {
        // Without a broker the port is 0, so startBroker() has to come first for a client that is
        // meant to connect.
        auto client = std::make_unique<Client>(host, broker ? broker->port() : 0, trusting(pki));
        client->setUsername(user);
        client->setPassword(password.toUtf8());
        client->setClientId(clientId);
        // The broker keeps the session under the client id. Two clients connected at once
        // therefore need different ids, as alice's desktop and phone have, and a client coming
        // back under its old id finds its subscriptions.
        client->setCleanSession(false);
        client->setKeepAlive(270);
        return client;
    }

    static bool connectAndWait(Client &client)
    {
        // A spy records only what is emitted after its creation, so it is set up before the call
        // that leads to the signal. A new spy per call also keeps an earlier connection from being
        // counted.
        QSignalSpy connected(&client, &Client::connected);
        client.connectToHost();
        return waitForSignal(connected);
    }

    static bool subscribeAndWait(Client &client, const QString &topic)
    {
        QSignalSpy subscribed(&client, &Client::subscribed);
        client.subscribe(topic, 1);
        // The signal carries the topic and the QoS the broker granted. Comparing the QoS with 1
        // matters because a broker may grant less than was asked, or answer with a failure code.
        return waitForSignal(subscribed) && subscribed.at(0).at(0).toString() == topic
            && subscribed.at(0).at(1).toUInt() == 1;
    }

    // Declared before broker, which is built from it, so it is created first and destroyed last.
    TestPki pki{makeDir("adapter-pki")};
    std::unique_ptr<MqttBroker> broker;
};

TEST_F(MqttAdapterTest, Qos1MessagesTravelOverTlsAndAreAcknowledged)
{
    startBroker();
    auto desktop = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-pc"));
    auto phone = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(connectAndWait(*desktop));
    EXPECT_EQ(desktop->connectionState(), QMQTT::STATE_CONNECTED);
    ASSERT_TRUE(subscribeAndWait(*desktop, QStringLiteral("alice/sync")));
    ASSERT_TRUE(connectAndWait(*phone));

    QSignalSpy received(desktop.get(), &Client::received);
    QSignalSpy published(phone.get(), &Client::published);
    // The length is given because the data starts with a zero byte; without it the payload would
    // end there and be empty. Six binary bytes and "hi" make 8.
    const QByteArray payload("\x00\x0f\x00\x00\x00\x02hi", 8);
    const quint16 id = phone->publish(QMQTT::Message(0, QStringLiteral("alice/sync"), payload, 1));
    // publish() returns the id it assigned to the message, and 0 when it did not take the message.
    ASSERT_NE(id, 0);
    ASSERT_TRUE(waitForSignal(published));
    // The signal must name the same message that publish() returned an id for, and once it has
    // come nothing may be left waiting for acknowledgement.
    EXPECT_EQ(published.at(0).at(0).value<QMQTT::Message>().id(), id);
    EXPECT_EQ(phone->pendingPublishCount(), 0);

    ASSERT_TRUE(waitForSignal(received));
    const auto message = received.at(0).at(0).value<QMQTT::Message>();
    EXPECT_EQ(message.topic(), QStringLiteral("alice/sync"));
    EXPECT_EQ(message.payload(), payload);
    EXPECT_EQ(message.qos(), 1);
}

TEST_F(MqttAdapterTest, BurstOfMessagesArrivesWholeAndInOrder)
{
    // Many packets in one TLS read: none may wait in the TLS layer for more socket data.
    startBroker();
    auto desktop = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-pc"));
    auto phone = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(connectAndWait(*desktop));
    ASSERT_TRUE(subscribeAndWait(*desktop, QStringLiteral("alice/sync")));
    ASSERT_TRUE(connectAndWait(*phone));
    QSignalSpy received(desktop.get(), &Client::received);
    QSignalSpy published(phone.get(), &Client::published);
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i)
        ASSERT_NE(phone->publish(QMQTT::Message(0, QStringLiteral("alice/sync"), QByteArray::number(i), 1)), 0);
    ASSERT_TRUE(waitForSignal(published, kCount));
    ASSERT_TRUE(waitForSignal(received, kCount));
    // Each payload is its own index, so message 17 must read "17"; a lost, repeated or swapped
    // message breaks the match from there on.
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(received.at(i).at(0).value<QMQTT::Message>().payload(), QByteArray::number(i));
}

TEST_F(MqttAdapterTest, SessionOutlivesTheConnection)
{
    // Clean session off: the broker keeps the subscription and the QoS 1 messages that
    // arrive while the client is away.
    startBroker();
    auto desktop = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-pc"));
    auto phone = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    ASSERT_TRUE(connectAndWait(*desktop));
    ASSERT_TRUE(subscribeAndWait(*desktop, QStringLiteral("alice/inbox")));

    QSignalSpy disconnected(desktop.get(), &Client::disconnected);
    desktop->disconnectFromHost();
    // Checked without waiting: disconnected() must be emitted before disconnectFromHost() returns.
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_EQ(desktop->connectionState(), QMQTT::STATE_DISCONNECTED);
    desktop->disconnectFromHost();
    EXPECT_EQ(disconnected.count(), 1) << "a second disconnect has nothing to end";

    ASSERT_TRUE(connectAndWait(*phone));
    QSignalSpy published(phone.get(), &Client::published);
    phone->publish(QMQTT::Message(0, QStringLiteral("alice/inbox"), "while away", 1));
    // The acknowledgement shows that the broker has taken the message while the desktop is still
    // away. Without this wait the desktop could be back first and the message would arrive as an
    // ordinary live one.
    ASSERT_TRUE(waitForSignal(published));

    // Set up before reconnecting, since the broker may send the stored message right after
    // accepting the connection. The desktop does not subscribe again, so delivery depends on the
    // kept session.
    QSignalSpy received(desktop.get(), &Client::received);
    ASSERT_TRUE(connectAndWait(*desktop));
    ASSERT_TRUE(waitForSignal(received));
    EXPECT_EQ(received.at(0).at(0).value<QMQTT::Message>().payload(), QByteArray("while away"));
}

TEST_F(MqttAdapterTest, ConnectWhileConnectedStartsOverWithTheNewSettings)
{
    startBroker();
    auto client = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("shared-pc"));
    ASSERT_TRUE(connectAndWait(*client));
    QSignalSpy disconnected(client.get(), &Client::disconnected);
    client->setUsername(QStringLiteral("bob"));
    client->setPassword("bob-pw");
    ASSERT_TRUE(connectAndWait(*client));
    // The old connection is replaced quietly: a caller sees a second connected() but no
    // disconnected() in between.
    EXPECT_EQ(disconnected.count(), 0);

    // Now bob: his own topic is his to read and write.
    ASSERT_TRUE(subscribeAndWait(*client, QStringLiteral("bob/inbox")));
    QSignalSpy received(client.get(), &Client::received);
    // Receiving its own message on bob's topic shows that the new user name took effect, because
    // the broker gives alice only her own topics.
    ASSERT_NE(client->publish(QMQTT::Message(0, QStringLiteral("bob/inbox"), "to myself", 1)), 0);
    ASSERT_TRUE(waitForSignal(received));
}

// The broker harness's own check: its ACL file gives each user only its own topics. Sync
// packets carry no sender, so the tests of the push client rely on this.
TEST_F(MqttAdapterTest, BrokerHarnessAclGivesEachUserOnlyItsOwnTopics)
{
    startBroker();
    auto desktop = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-pc"));
    auto phone = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    auto intruder = makeClient(QStringLiteral("bob"), QStringLiteral("bob-pw"), QStringLiteral("bob-pc"));
    ASSERT_TRUE(connectAndWait(*desktop));
    ASSERT_TRUE(subscribeAndWait(*desktop, QStringLiteral("alice/sync")));
    ASSERT_TRUE(connectAndWait(*phone));
    ASSERT_TRUE(connectAndWait(*intruder));

    QSignalSpy received(desktop.get(), &Client::received);
    QSignalSpy intruderDone(intruder.get(), &Client::published);
    // The publish is acknowledged even though the ACL forbids it, since MQTT 3.1.1 has no way to
    // refuse a single publish. The signal below therefore says nothing about delivery, which is
    // why the marker is needed.
    intruder->publish(QMQTT::Message(0, QStringLiteral("alice/sync"), "forged", 1));
    // Makes sure the broker has dealt with the forged message before the marker is sent; otherwise
    // the marker could overtake it and the test would pass without proof.
    ASSERT_TRUE(waitForSignal(intruderDone));
    // Anything the broker let through would reach the subscriber before the marker.
    phone->publish(QMQTT::Message(0, QStringLiteral("alice/sync"), "marker", 1));
    ASSERT_TRUE(waitForSignal(received));
    EXPECT_EQ(received.at(0).at(0).value<QMQTT::Message>().payload(), QByteArray("marker"));
}

TEST_F(MqttAdapterTest, WrongPasswordIsRefusedByTheBroker)
{
    startBroker();
    auto client = makeClient(QStringLiteral("alice"), QStringLiteral("wrong"), QStringLiteral("alice-pc"));
    QSignalSpy errors(client.get(), &Client::error);
    QSignalSpy disconnected(client.get(), &Client::disconnected);
    client->connectToHost();
    // Waits for disconnected() and only then counts errors, so the error must have been reported
    // by the time the attempt is over.
    ASSERT_TRUE(waitForSignal(disconnected));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<QMQTT::ClientError>(), QMQTT::MqttNotAuthorizedError);
    EXPECT_EQ(client->connectionState(), QMQTT::STATE_DISCONNECTED);
    // With no connection the message is turned down with id 0 and is not kept for later.
    EXPECT_EQ(client->publish(QMQTT::Message(0, QStringLiteral("alice/sync"), "x", 1)), 0);
}

// A broker whose certificate does not name the address connected to: the host-name check
// fails the handshake.
TEST_F(MqttAdapterTest, CertificateForAnotherHostFailsTheHandshake)
{
    // The client trusts the right CA and the broker does listen on this loopback address, so only
    // the name check can fail here.
    startBroker(QStringLiteral("127.0.0.2"));
    auto client = makeClient(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-pc"),
                             QStringLiteral("127.0.0.2"));
    QSignalSpy errors(client.get(), &Client::error);
    QSignalSpy disconnected(client.get(), &Client::disconnected);
    QSignalSpy connected(client.get(), &Client::connected);
    client->connectToHost();
    ASSERT_TRUE(waitForSignal(disconnected, 1, 15000));
    // The failure must come before the client reports a connection, so no caller ever sees this
    // broker as connected.
    EXPECT_EQ(connected.count(), 0);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<QMQTT::ClientError>(), QMQTT::SslError) << client->errorString().toStdString();
}

TEST_F(MqttAdapterTest, BrokerSignedByAnUntrustedCaFailsTheHandshake)
{
    startBroker();
    // A second PKI in its own directory, so that it does not overwrite the files the running
    // broker uses. The address is the usual one and the client trusts only the stranger's CA,
    // which leaves the signature chain as the one thing wrong.
    TestPki stranger(makeDir("stranger-pki"));
    ASSERT_TRUE(stranger.ok());
    Client client(QStringLiteral("127.0.0.1"), broker->port(), trusting(stranger));
    client.setUsername(QStringLiteral("alice"));
    client.setPassword("alice-pw");
    client.setClientId(QStringLiteral("alice-pc"));
    QSignalSpy errors(&client, &Client::error);
    QSignalSpy disconnected(&client, &Client::disconnected);
    client.connectToHost();
    ASSERT_TRUE(waitForSignal(disconnected, 1, 15000));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<QMQTT::ClientError>(), QMQTT::SslError);
}

// Servers that never become a broker: each attempt ends with one error and disconnected(),
// and the client can try again.
struct BrokenServerCase {
    const char *name;
    // Silent accepts the TCP connection and sends nothing, ClosesAtOnce drops it on arrival, and
    // NothingListening has no listener on the port.
    enum Kind { Silent, ClosesAtOnce, NothingListening } kind;
    QMQTT::ClientError expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const BrokenServerCase &c, std::ostream *os)
{
    *os << c.name;
}

// Uses WithParamInterface and not TestWithParam, because the fixture already derives from Test and
// a second Test base would be ambiguous.
class MqttBrokenServerTest : public MqttAdapterTest, public ::testing::WithParamInterface<BrokenServerCase> {};

TEST_P(MqttBrokenServerTest, AttemptEndsWithOneError)
{
    const BrokenServerCase &c = GetParam();
    QTcpServer server;
    // Port 0 lets the system choose a free port, so runs side by side do not collide.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    // Closed only after the port number was read, which gives a port that was free a moment ago
    // and now has no listener.
    if (c.kind == BrokenServerCase::NothingListening)
        server.close();
    if (c.kind == BrokenServerCase::ClosesAtOnce) {
        QObject::connect(&server, &QTcpServer::newConnection, [&server] {
            // Takes every connection waiting, until nextPendingConnection() returns null. abort()
            // closes each socket at once, without the orderly shutdown that close() would try.
            while (QTcpSocket *socket = server.nextPendingConnection())
                socket->abort();
        });
    }
    Client client(QStringLiteral("127.0.0.1"), port, trusting(pki));
    client.setClientId(QStringLiteral("alice-pc"));
    // Only the silent server is meant to run into the timeout, so it gets a short one. The others
    // get a minute, so that their error comes from the socket and not from the timer.
    client.setConnectTimeout(c.kind == BrokenServerCase::Silent ? 300 : 60000);
    QSignalSpy errors(&client, &Client::error);
    QSignalSpy disconnected(&client, &Client::disconnected);
    // The spies live across both attempts, so the totals must equal the attempt number: 1 and 1,
    // then 2 and 2. An attempt reporting two errors, or a client that cannot start again, breaks
    // this.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        client.connectToHost();
        ASSERT_TRUE(waitForSignal(disconnected, attempt)) << "attempt " << attempt;
        ASSERT_EQ(errors.count(), attempt);
        EXPECT_EQ(errors.last().at(0).value<QMQTT::ClientError>(), c.expected) << client.errorString().toStdString();
        EXPECT_EQ(client.connectionState(), QMQTT::STATE_DISCONNECTED);
    }
}

// The last argument names each case after its parameter, so a failure reads as Silent and not as
// an index. GoogleTest accepts only letters, digits and underscores in such names, and they must
// be unique.
INSTANTIATE_TEST_SUITE_P(
    Servers, MqttBrokenServerTest,
    ::testing::Values(BrokenServerCase{"Silent", BrokenServerCase::Silent, QMQTT::SocketTimeoutError},
                      BrokenServerCase{"ClosesAtOnce", BrokenServerCase::ClosesAtOnce, QMQTT::SocketError},
                      BrokenServerCase{"NothingListening", BrokenServerCase::NothingListening, QMQTT::SocketError}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
