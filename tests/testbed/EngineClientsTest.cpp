// Two headless velmora clients (vm_client: the program's whole engine without screens)
// signed in as two accounts through the login's password road, against the fake IM
// service with its broker over TLS, and vm_peer as a third account: what one sends, the
// others store decrypted, in one-to-one conversations and in a group whose members change,
// and across a sign-out.

#include "ChildLink.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = 60000;

class EngineClientsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()) << service.error(); }

    // vm_client for account n, signed in.
    std::unique_ptr<ChildLink> signedInClient(int n)
    {
        auto client = std::make_unique<ChildLink>(
            QStringLiteral(VM_CLIENT_PATH),
            QStringList{QStringLiteral("--base-url"), QString::fromStdString(service.baseUrl()), QStringLiteral("--ca"),
                        QString::fromStdString(service.caPath()), QStringLiteral("--mqtt-port"),
                        QString::number(service.mqttPort())},
            QStringLiteral("client-%1").arg(n));
        EXPECT_FALSE(client->waitFor(QStringLiteral("ready"), {}, kWaitMs).isEmpty());
        const FakeAccount &account = service.account(n);
        const QJsonObject signedIn = client->call({{"cmd", "signIn"},
                                                   {"mobile", QString::fromStdString(account.mobile)},
                                                   {"password", QString::fromStdString(account.password)}},
                                                  QStringLiteral("signedIn"), kWaitMs);
        EXPECT_EQ(signedIn.value("event"), "signedIn") << "client " << n;
        EXPECT_EQ(signedIn.value("account").toDouble(), double(account.id));
        return client;
    }

    double id(int n) const { return double(service.account(n).id); }

    // Sends text from a client and waits until the sender's record is SENT.
    static void sendText(ChildLink &from, const char *key, double target, const QString &text)
    {
        from.command({{"cmd", "sendText"}, {key, target}, {"text", text}});
        EXPECT_FALSE(from.waitFor(QStringLiteral("message"), {{"direction", "out"}, {"text", text}, {"state", "SENT"}},
                                  kWaitMs)
                         .isEmpty())
            << text.toStdString();
    }
    // The receiving client's decrypted record of text.
    static QJsonObject received(ChildLink &to, const QString &text)
    {
        return to.waitFor(QStringLiteral("message"), {{"direction", "in"}, {"text", text}, {"state", "DECRYPTED"}},
                          kWaitMs);
    }

    FakeImService service{FakeImService::withAccounts(3)};
};

TEST_F(EngineClientsTest, TextsBothWays)
{
    auto one = signedInClient(1);
    auto two = signedInClient(2);
    ASSERT_FALSE(HasFailure());

    const struct {
        ChildLink *from;
        ChildLink *to;
        int sender;
        int receiver;
        QString text;
    } sends[] = {
        {one.get(), two.get(), 1, 2, QStringLiteral("hello two \u4f60\u597d")},
        {two.get(), one.get(), 2, 1, QStringLiteral("hello one \u00e9t\u00e9")},
    };
    for (const auto &s : sends) {
        SCOPED_TRACE(s.text.toStdString());
        s.from->command({{"cmd", "sendText"}, {"to", id(s.receiver)}, {"text", s.text}});
        const QJsonObject sent = s.from->waitFor(QStringLiteral("message"),
                                                 {{"direction", "out"}, {"text", s.text}, {"state", "SENT"}}, kWaitMs);
        ASSERT_FALSE(sent.isEmpty());
        const QJsonObject received = s.to->waitFor(
            QStringLiteral("message"), {{"direction", "in"}, {"text", s.text}, {"state", "DECRYPTED"}}, kWaitMs);
        ASSERT_FALSE(received.isEmpty());
        EXPECT_EQ(received.value("id"), sent.value("id"));
        EXPECT_EQ(received.value("from").toDouble(), id(s.sender));
        EXPECT_EQ(received.value("dialog").toDouble(), id(s.sender));
    }
    expectNoPlaintext(filedEnvelopes(service), {sends[0].text, sends[1].text});

    for (ChildLink *client : {one.get(), two.get()})
        EXPECT_EQ(client->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs).value("event"), "signedOut");
    EXPECT_EQ(one->finish(), 0);
    EXPECT_EQ(two->finish(), 0);
}

// One client makes a group with the other; vm_peer (account 3) joins and leaves it; group
// texts reach every member of the moment.
TEST_F(EngineClientsTest, GroupTextsFollowTheMembers)
{
    auto one = signedInClient(1);
    auto two = signedInClient(2);
    auto three = startPeer(serverOf(service), QStringLiteral("peer-3"));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->signIn(service.account(3)).value("event"), "signedIn");
    ASSERT_FALSE(HasFailure());

    const QJsonObject created = one->call({{"cmd", "createGroup"}, {"name", "team"}, {"members", QJsonArray{id(2)}}},
                                          QStringLiteral("groupCreated"), kWaitMs);
    ASSERT_EQ(created.value("event"), "groupCreated");
    const double group = created.value("group").toDouble();

    const QString first = QStringLiteral("team, hello");
    sendText(*one, "group", group, first);
    const QJsonObject atTwo = received(*two, first);
    ASSERT_FALSE(atTwo.isEmpty());
    EXPECT_EQ(atTwo.value("type"), "GROUP");
    EXPECT_EQ(atTwo.value("dialog").toDouble(), group);
    EXPECT_EQ(atTwo.value("from").toDouble(), id(1));

    ASSERT_EQ(one->call({{"cmd", "addMembers"}, {"group", group}, {"members", QJsonArray{id(3)}}},
                        QStringLiteral("membersAdded"), kWaitMs)
                  .value("event"),
              "membersAdded");
    EXPECT_FALSE(three->waitFor(QStringLiteral("groupControl"), {{"group", group}}, kWaitMs).isEmpty());
    const QString second = QStringLiteral("welcome, three");
    sendText(*two, "group", group, second);
    EXPECT_FALSE(received(*one, second).isEmpty());
    EXPECT_FALSE(three->waitFor(QStringLiteral("message"), {{"text", second}, {"type", "group"}}, kWaitMs).isEmpty());

    ASSERT_EQ(one->call({{"cmd", "removeMembers"}, {"group", group}, {"members", QJsonArray{id(3)}}},
                        QStringLiteral("membersRemoved"), kWaitMs)
                  .value("event"),
              "membersRemoved");
    EXPECT_TRUE(waitUntil([&] { return three->count(QStringLiteral("groupControl"), {{"group", group}}) >= 2; }, kWaitMs));
    const QString third = QStringLiteral("just us two again");
    sendText(*one, "group", group, third);
    EXPECT_FALSE(received(*two, third).isEmpty());
    expectNoPlaintext(filedEnvelopes(service), {first, second, third});
}

// Texts sent while a client is signed out arrive once when it signs in again.
TEST_F(EngineClientsTest, TextsSentWhileSignedOutArriveOnceAtTheNextSignIn)
{
    auto one = signedInClient(1);
    auto two = signedInClient(2);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(two->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs).value("event"), "signedOut");

    const QString away = QStringLiteral("while you were away");
    sendText(*one, "to", id(2), away);
    const FakeAccount &account = service.account(2);
    ASSERT_EQ(two->call({{"cmd", "signIn"},
                         {"mobile", QString::fromStdString(account.mobile)},
                         {"password", QString::fromStdString(account.password)}},
                        QStringLiteral("signedIn"), kWaitMs)
                  .value("event"),
              "signedIn");
    ASSERT_FALSE(received(*two, away).isEmpty());
    // Once more in the other direction, so that everything pulled before it has been seen.
    const QString back = QStringLiteral("back again");
    sendText(*two, "to", id(1), back);
    ASSERT_FALSE(received(*one, back).isEmpty());
    // One record of it: every report of the text names the same message.
    QSet<QString> records;
    for (const QJsonObject &event : two->events()) {
        if (event.value("event") == QLatin1String("message") && event.value("text") == away)
            records.insert(event.value("id").toString());
    }
    EXPECT_EQ(records.size(), 1);
}

} // namespace
