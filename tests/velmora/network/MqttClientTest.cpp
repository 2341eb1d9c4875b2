// The push client's connection rules against a real broker: login and its failure, the
// passive-logout check, reconnects after drops (retry, network, guard), logout, and the
// pushes it turns into message notices.

#include "MqttTestSupport.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "network/HttpController.h"
#include "network/MqttClient.h"

#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs a fresh client for each test against a broker the tests share, and records its login state
// reports from the start.
class MqttClientTest : public MqttTest {
protected:
    void SetUp() override
    {
        MqttTest::SetUp();
        // A fatal assertion in the base `SetUp` returns only from that function, so without this
        // check the client would be built on a broken setup.
        if (HasFatalFailure())
            return;
        client = std::make_unique<MqttClient>();
        // Retry delays are 5 to 14 units, so a unit of 20 ms shortens them to between 100 and 280
        // ms.
        client->setRetryUnitMs(20);
        // Attached before any login, so that the first state report cannot be missed.
        states = std::make_unique<QSignalSpy>(client.get(), &MqttClient::logStateChange);
    }

    void TearDown() override
    {
        // The client goes first, so it cannot react to the broker coming back up.
        client.reset();
        // Some tests stop the broker and may end before restarting it; the next test needs it
        // running.
        if (!broker().isRunning())
            broker().start();
    }

    // Login as login does it: settings first, then the fresh connect.
    void login(const MqttInfo &info = aliceInfo())
    {
        client->setMqttInfo(info);
        client->setSyncTopics(kSyncPubTopic, kSyncSubTopic);
        client->setAccount(42);
        client->setLoginTime(1000);
        client->connectBroker(true);
    }

    // True once the n-th state report arrived and says logged in.
    bool loggedIn(int n = 1)
    {
        // The count has to equal `n` exactly once the wait is over, so a surplus report fails the
        // check just as a missing one does.
        return waitForSignal(*states, n) && states->count() == n && states->last().at(0).toUInt() == MqttClient::LoggedIn;
    }
    QMQTT::ConnectionState connection() const { return client->protocolClient()->connectionState(); }

    std::unique_ptr<MqttClient> client;
    std::unique_ptr<QSignalSpy> states;
};

TEST_F(MqttClientTest, LoginSubscribesEveryTopicAndReportsLoggedInOnce)
{
    login();
    ASSERT_TRUE(loggedIn());
    EXPECT_TRUE(client->isLoggedIn());
    EXPECT_TRUE(client->guardActive());
    EXPECT_EQ(states->count(), 1);

    // The account topic and the system topics arrive as notices of their kind.
    QSignalSpy notices(client.get(), &MqttClient::messageReceived);
    auto phone = connectedPeer(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    auto system = connectedPeer(QStringLiteral("system"), QStringLiteral("system-pw"), QStringLiteral("system"));
    ASSERT_TRUE(phone && system);
    // The payload is arbitrary here and empty in the next two pushes, because the kind of notice
    // follows from the topic alone.
    ASSERT_TRUE(publishFrom(*phone, kPushTopic, "ignored payload"));
    // Waiting after each publish fixes the order of the notices. The pushes come from two separate
    // connections, so otherwise the indexes below could not be relied on.
    ASSERT_TRUE(waitForSignal(notices, 1));
    ASSERT_TRUE(publishFrom(*system, QStringLiteral("systemnotice"), QByteArray()));
    ASSERT_TRUE(waitForSignal(notices, 2));
    ASSERT_TRUE(publishFrom(*system, QStringLiteral("tellursystemmessage"), QByteArray()));
    ASSERT_TRUE(waitForSignal(notices, 3));
    EXPECT_EQ(notices.at(0).at(0).toUInt(), MqttClient::AccountPush);
    EXPECT_EQ(notices.at(1).at(0).toUInt(), MqttClient::SystemPush);
    EXPECT_EQ(notices.at(2).at(0).toUInt(), MqttClient::SystemPush);
}

TEST_F(MqttClientTest, TopicsAreComparedExactly)
{
    // No connection is made; the messages are handed straight to the handler, so the broker plays
    // no part in the result.
    client->setMqttInfo(aliceInfo());
    client->setSyncTopics(kSyncPubTopic, kSyncSubTopic);
    QSignalSpy notices(client.get(), &MqttClient::messageReceived);
    // Type 1 is the system push and 0 the account push. `SystemNotice` differs from a system topic
    // only in case and still gets 0, so the comparison is case-sensitive.
    const struct {
        QString topic;
        quint8 type;
    } cases[] = {{QStringLiteral("systemnotice"), 1},
                 {QStringLiteral("tellursystemmessage"), 1},
                 {QStringLiteral("SystemNotice"), 0},
                 {kPushTopic, 0},
                 {QStringLiteral("ALICE/SYNC/PC"), 0}};
    for (const auto &c : cases)
        client->onMessageReceived(QMQTT::Message(1, c.topic, "x", 1));
    // One notice per message, in the same order, is what allows notice `i` to be compared with
    // case `i`.
    ASSERT_EQ(notices.count(), int(std::size(cases)));
    for (int i = 0; i < notices.count(); ++i)
        EXPECT_EQ(notices.at(i).at(0).toUInt(), cases[i].type) << cases[i].topic.toStdString();
}

TEST_F(MqttClientTest, WrongPasswordFailsLoginAndAsksForTheLastLoginDevice)
{
    // The device query goes through the HTTP layer, which answers a request to its own service
    // with a local 401 when no token is held. Without tokens the query would not reach the fake
    // service.
    HttpController::instance()->setTokens(QStringLiteral("access"), QStringLiteral("refresh"));
    const std::string path = "/api/v1/user/device/last_login_device";
    // An empty object names no client, so this reply does not count as a login elsewhere.
    bed().fake().on("GET", path, FakeResponse::json(200, "{}"));
    login(aliceInfo(QStringLiteral("wrong")));
    ASSERT_TRUE(waitForSignal(*states));
    EXPECT_EQ(states->at(0).at(0).toUInt(), MqttClient::LoginFailed);
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_FALSE(client->retryPending()) << "a failed login is not retried";
    // The query is sent asynchronously after the state report, so its arrival is polled for.
    ASSERT_TRUE(waitUntil([&] { return bed().fake().requestCount("GET", path) == 1; }));

    // Refusal code 4 asks as well, once per report.
    client->onErrorChange(QMQTT::MqttBadUserNameOrPasswordError);
    ASSERT_TRUE(waitUntil([&] { return bed().fake().requestCount("GET", path) == 2; }));
}

// The last-login-device reply decides whether the account signed in elsewhere.
TEST(PassiveLogoutReply, OnlyAnotherNamedClientCounts)
{
    // The answer is true only for a reply without error whose JSON object holds a non-empty
    // `clientId` different from our own. The failed reply names `other-pc` too, but its error
    // outweighs the body.
    const struct {
        const char *name;
        QNetworkReply::NetworkError error;
        int status;
        const char *body;
        bool elsewhere;
    } cases[] = {
        {"another client", QNetworkReply::NoError, 200, R"({"code":0,"clientId":"other-pc"})", true},
        {"this client", QNetworkReply::NoError, 200, R"({"code":0,"clientId":"alice-pc"})", false},
        {"no client named", QNetworkReply::NoError, 200, R"({"code":0})", false},
        {"empty client id", QNetworkReply::NoError, 200, R"({"clientId":""})", false},
        {"no JSON object", QNetworkReply::NoError, 200, "other-pc", false},
        {"failed reply", QNetworkReply::InternalServerError, 500, R"({"clientId":"other-pc"})", false},
        {"no reply", QNetworkReply::ConnectionRefusedError, 0, "", false},
    };
    for (const auto &c : cases) {
        HttpApiResult result;
        result.error = c.error;
        result.status = c.status;
        result.payload = HttpPayload(HttpPayload::Raw, QByteArray(c.body));
        EXPECT_EQ(MqttClient::namesAnotherClient(result, QStringLiteral("alice-pc")), c.elsewhere) << c.name;
    }
}

TEST_F(MqttClientTest, EmptyTopicListNeverCompletesLogin)
{
    MqttInfo info = aliceInfo();
    // Login is reported once the topics are subscribed, not when the connection is up. With no
    // topics the client connects but never gets to that report, and the guard is not started
    // either.
    info.setTopics({});
    login(info);
    ASSERT_TRUE(waitUntil([&] { return connection() == QMQTT::STATE_CONNECTED; }));
    EXPECT_EQ(states->count(), 0);
    EXPECT_FALSE(client->guardActive());
}

TEST_F(MqttClientTest, RestartedBrokerIsReconnectedByTheRetry)
{
    login();
    ASSERT_TRUE(loggedIn());
    // Created after login, so it counts only the subscriptions made on the new connection.
    QSignalSpy subscribed(client->protocolClient(), &QMQTT::Client::subscribed);

    broker().stop();
    // The broker stays down until the client has noticed the drop and armed its retry, so the
    // later reconnect is the work of that retry.
    ASSERT_TRUE(waitUntil([&] { return client->retryPending(); }));
    const int delay = client->retryDelayMs();
    EXPECT_TRUE(delay >= 5 * 20 && delay <= 14 * 20 && delay % 20 == 0) << delay;
    ASSERT_TRUE(broker().start());

    // Every topic is subscribed again on the new connection, without a new login report.
    ASSERT_TRUE(waitForSignal(subscribed, 4, 10000));
    EXPECT_EQ(states->count(), 1);
    QSignalSpy notices(client.get(), &MqttClient::messageReceived);
    auto phone = connectedPeer(QStringLiteral("alice"), QStringLiteral("alice-pw"), QStringLiteral("alice-phone"));
    // A delivered push shows that the renewed subscriptions really work, beyond having been
    // acknowledged.
    ASSERT_TRUE(phone && publishFrom(*phone, kPushTopic, "new"));
    EXPECT_TRUE(waitForSignal(notices));
}

TEST_F(MqttClientTest, RetryDelayIsWholeSecondsFromFiveToFourteen)
{
    // With whole seconds the shortest delay is 5000 ms, which leaves time to read a pending retry
    // before it fires.
    client->setRetryUnitMs(1000);
    login();
    ASSERT_TRUE(loggedIn());
    QSet<int> seen;
    // Going down cancels the pending retry and coming up reconnects, so each round ends with a
    // newly drawn delay.
    for (int i = 0; i < 60; ++i) {
        client->onNetworkDown(true);
        client->onNetworkUp(true);
        // The reconnect above dropped the connection and armed the retry (a connect that
        // failed at once reports its drop from the event loop).
        ASSERT_TRUE(waitUntil([&] { return client->retryPending(); }))
            << client->protocolClient()->errorString().toStdString();
        const int delay = client->retryDelayMs();
        ASSERT_TRUE(delay >= 5000 && delay <= 14000 && delay % 1000 == 0) << delay;
        seen.insert(delay);
    }
    // Ten delays are possible. If they are drawn evenly, 60 draws yielding five or fewer distinct
    // values is practically impossible, so the check does not fail by chance.
    EXPECT_GT(seen.size(), 5) << "the delay is drawn at random";
}

TEST_F(MqttClientTest, NetworkDownStopsTheRetryAndNetworkUpReconnects)
{
    login();
    ASSERT_TRUE(loggedIn());
    QSignalSpy subscribed(client->protocolClient(), &QMQTT::Client::subscribed);
    broker().stop();
    // A retry has to be pending first, or the check that going down cancels it would pass without
    // testing anything.
    ASSERT_TRUE(waitUntil([&] { return client->retryPending(); }));
    client->onNetworkDown(true);
    EXPECT_FALSE(client->retryPending());
    // The broker returns while the client still believes the network is down and has no retry
    // armed, so the reconnect below comes from `onNetworkUp`.
    ASSERT_TRUE(broker().start());

    client->onNetworkUp(true);
    ASSERT_TRUE(waitForSignal(subscribed, 4, 10000));
    EXPECT_EQ(states->count(), 1);
    // Already up: a second report changes nothing.
    const int before = subscribed.count();
    client->onNetworkUp(true);
    EXPECT_EQ(connection(), QMQTT::STATE_CONNECTED);
    EXPECT_EQ(subscribed.count(), before);
}

TEST_F(MqttClientTest, DropWhileNetworkDownSchedulesNothing)
{
    login();
    ASSERT_TRUE(loggedIn());
    // Reported before the broker stops: a drop while the network counts as up would arm the retry.
    client->onNetworkDown(true);
    QSignalSpy dropped(client->protocolClient(), &QMQTT::Client::disconnected);
    broker().stop();
    // Only after the drop has been seen does the absence of a retry mean anything.
    ASSERT_TRUE(waitForSignal(dropped));
    EXPECT_FALSE(client->retryPending());
    EXPECT_EQ(states->count(), 1);
}

TEST_F(MqttClientTest, GuardReconnectsOnlyWhenNotConnected)
{
    login();
    ASSERT_TRUE(loggedIn());
    // The timeout handler is called directly, so the test does not have to wait for the guard's
    // real interval.
    client->onGuardTimeout();
    EXPECT_EQ(connection(), QMQTT::STATE_CONNECTED) << "a live connection is left alone";

    client->onNetworkDown(true); // keeps the retry out of the way
    QSignalSpy dropped(client->protocolClient(), &QMQTT::Client::disconnected);
    broker().stop();
    ASSERT_TRUE(waitForSignal(dropped));
    client->onGuardTimeout();
    EXPECT_EQ(connection(), QMQTT::STATE_DISCONNECTED) << "the guard acts only while the network is up";

    ASSERT_TRUE(broker().start());
    client->onNetworkUp(true);
    // Attaching the spy after the reconnect has begun loses nothing, because the acknowledgements
    // arrive through the event loop, which next runs inside the wait.
    QSignalSpy subscribed(client->protocolClient(), &QMQTT::Client::subscribed);
    ASSERT_TRUE(waitForSignal(subscribed, 4, 10000));
}

TEST_F(MqttClientTest, NewLoginWhileStillConnectedCompletes)
{
    // A login given up before its MQTT report leaves the connection up; the next login
    // must still get its report.
    login();
    ASSERT_TRUE(loggedIn());
    login();
    EXPECT_TRUE(loggedIn(2));
}

TEST_F(MqttClientTest, LoggedOutSessionStaysDownThroughDropsAndNetworkChanges)
{
    login();
    ASSERT_TRUE(loggedIn());
    client->logoutBroker();
    // Read without waiting: the connection is already down when `logoutBroker` returns.
    EXPECT_EQ(connection(), QMQTT::STATE_DISCONNECTED);
    EXPECT_FALSE(client->guardActive());
    EXPECT_FALSE(client->retryPending());

    // Network recovery reconnects a logged-in client, as the tests above show; after logout
    // neither it nor the guard may do so.
    client->onNetworkDown(true);
    client->onNetworkUp(true);
    client->onGuardTimeout();
    EXPECT_EQ(connection(), QMQTT::STATE_DISCONNECTED);
    EXPECT_FALSE(client->retryPending());
    EXPECT_EQ(states->count(), 1) << "no failure report after logout";

    // The next login connects again.
    login();
    EXPECT_TRUE(loggedIn(2));
}

TEST_F(MqttClientTest, NewLoginHoldsSyncPacketsAgainUntilAppLogin)
{
    login();
    ASSERT_TRUE(loggedIn());
    // MQTT login and application login are separate steps: `isAppLoggedIn` turns true on this
    // signal, not on the broker's acknowledgements.
    emit AppSignals::instance()->appLogin(42);
    EXPECT_TRUE(client->isAppLoggedIn());
    client->logoutBroker();
    login();
    ASSERT_TRUE(loggedIn(2));
    // A flag left over from the first session would let sync packets through before the
    // application has finished the second login.
    EXPECT_FALSE(client->isAppLoggedIn());
}

} // namespace
