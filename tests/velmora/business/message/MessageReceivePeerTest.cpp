// Receiving real ciphertext: the test process signs in as one account through the
// headless peer (real tokens, base key, crypto library and push client), leaving its
// mailbox to the message service; vm_peer processes send as other accounts, or as this
// account's phone. The broker's notices make the service pull.

#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeKeyService.h"
#include "FakeService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "MessageRows.h"
#include "NetworkTestBed.h"
#include "PeerLaunch.h"
#include "SignalWait.h"

#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;

class MessageReceivePeerTest : public LocalPeerTest {
protected:
    MessageReceivePeerTest() : LocalPeerTest(3) {}

    void SetUp() override
    {
        // No service account named: every sender is an ordinary account.
        ASSERT_TRUE(startLocal(false));
        service = startEngine();
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
                         [this](const QVector<QString> &ids) {
                             QMutexLocker locker(&lock);
                             ready.insert(ids.begin(), ids.end());
                         },
                         Qt::DirectConnection);
    }
    // A peer's late message can still be announced on the message thread while the test ends.
    void TearDown() override { stopHearing(&context, {MessageSigSlots::instance()}, {service}); }

    // This process signs in as account 1's PC; the message service reads the mailbox.
    void signIn() { ASSERT_TRUE(local->signInHere(fake.account(1))); }
    // The quiet after the sign-in is over: the service pulls.
    void startPulling() { ASSERT_TRUE(endSignInQuiet(timers)); }

    std::unique_ptr<ChildLink> child(int n, const QString &device = QStringLiteral("pc"))
    {
        auto peer = startPeer(server(false), QStringLiteral("sender-%1-%2").arg(n).arg(device));
        if (!peer || peer->signIn(fake.account(n), device).value("event") != "signedIn") {
            ADD_FAILURE() << "no peer for account " << n;
            return nullptr;
        }
        return peer;
    }
    // The id of a text the peer sent.
    static QString sendText(ChildLink &peer, const char *key, int64_t target, const QString &text)
    {
        const QJsonObject sent = peer.call({{"cmd", "sendText"}, {key, double(target)}, {"text", text}}, "sent");
        EXPECT_EQ(sent.value("event"), "sent");
        return sent.value("id").toString();
    }

    std::optional<int> storedState(const QString &id) { return test::storedState(service->database(), id); }
    bool reaches(const QString &id, MessageState state)
    {
        return waitUntil([&] { return storedState(id) == int(state); }, kWaitMs);
    }
    // Waits for the id's announcement, cutting the notifier's quiet time short.
    bool announced(const QString &id)
    {
        return waitUntil(
            [&] {
                timers.find("notifier ready")->fire();
                QMutexLocker locker(&lock);
                return ready.count(id) > 0;
            },
            kWaitMs);
    }
    // Group-key pulls made with this process's session.
    size_t ownKeyPulls()
    {
        size_t count = 0;
        for (const FakeRequest &r : fake.http().requests("POST", FakeKeyService::kPullPath)) {
            const auto session = fake.accounts().session(r.bearerToken());
            count += session && session->accountId == accountId(1) && session->device == FakeDevice::Pc;
        }
        return count;
    }

    MessageService *service = nullptr;
    QObject context;
    QMutex lock;
    std::set<QString> ready;
};

TEST_F(MessageReceivePeerTest, OneToOneAndGroupMessagesArriveDecrypted)
{
    // The group service lists the account's groups at every sign-in, as in the program.
    startEngine(Groups);
    signIn();
    startPulling();
    auto sender = child(2);
    ASSERT_TRUE(sender);
    // A group made after this client's sign-in: its key is not in this client's library. The
    // group service's list of the account's groups, with their keys, could be answered after
    // the group is made: it is held back, so the key can come only from the pull that the
    // group text asks for.
    fake.http().holdAnswers("GET", "/v1/groups/get/all/-1");
    const int64_t group = fake.imRoutes().createGroup(accountId(2), "team", {accountId(1), accountId(2)});
    const QString direct = sendText(*sender, "to", accountId(1), QStringLiteral("hello one"));
    const QString inGroup = sendText(*sender, "group", group, QStringLiteral("hello group"));

    for (const QString &id : {direct, inGroup}) {
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(reaches(id, MessageDecrypted));
        EXPECT_TRUE(announced(id));
    }
    const std::optional<Message> one = service->cache().copy(direct);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->body.content, QByteArray("hello one"));
    EXPECT_EQ(one->type, MessageTypeP2P);
    EXPECT_EQ(one->dialogId, accountId(2));
    EXPECT_TRUE(one->unread);
    EXPECT_GT(one->workId, 0);
    EXPECT_EQ(one->cipherGroupId, service->database().virtualGroupTable().select(accountId(2)).virtualGroupId);

    const std::optional<Message> many = service->cache().copy(inGroup);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->body.content, QByteArray("hello group"));
    EXPECT_EQ(many->type, MessageTypeGroup);
    EXPECT_EQ(many->dialogId, group);
    EXPECT_EQ(many->cipherGroupId, QString::number(group));
    EXPECT_GE(ownKeyPulls(), 1u);
}

// Three pages of texts in two conversations, waiting before the first pull: the crypto worker
// opens a page's messages ahead of their turns (the one-to-one ones once the first turn has
// fetched their virtual group), and every message still ends with its own text.
TEST_F(MessageReceivePeerTest, PagesOfMessagesOfTwoConversationsEachEndWithTheirOwnText)
{
    signIn();
    auto sender = child(2);
    ASSERT_TRUE(sender);
    const int64_t group = fake.imRoutes().createGroup(accountId(2), "team", {accountId(1), accountId(2)});
    std::vector<std::pair<QString, QString>> sent;
    for (int i = 0; i < 45; ++i) {
        const QString text = QStringLiteral("text number %1").arg(i);
        const bool inGroup = i % 3 == 2;
        sent.emplace_back(sendText(*sender, inGroup ? "group" : "to", inGroup ? group : accountId(1), text), text);
    }
    startPulling();
    for (const auto &[id, text] : sent) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(reaches(id, MessageDecrypted));
        const std::optional<Message> m = service->cache().copy(id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->body.content, text.toUtf8());
    }
}

// This account's phone writes to account 2. The copy that reaches this PC counts as sent
// by this account and opens with the virtual group shared with account 2; the first try
// fails as that group cannot be had, and a retry reads it.
TEST_F(MessageReceivePeerTest, ACopyFromTheOtherDeviceOpensWithThePeersVirtualGroup)
{
    signIn();
    auto phone = child(1, QStringLiteral("phone"));
    ASSERT_TRUE(phone);
    const QString id = sendText(*phone, "to", accountId(2), QStringLiteral("from my phone"));
    // The service pulls only now, with the virtual-group fetch refused once.
    fake.http().failNext("GET", "/v1/groups/create/p2p", FakeResponse::codedError(500, 500, "down"));
    LogCapture log;
    startPulling();
    ASSERT_TRUE(reaches(id, MessageFailed));
    EXPECT_TRUE(log.contains("Fail to get virtual group ID of"));
    std::optional<Message> copy = service->cache().copy(id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->reason, ReasonCipher);

    MessageSigSlots::instance()->retryMessage(id);
    ASSERT_TRUE(reaches(id, MessageDecrypted));
    copy = service->cache().copy(id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->body.content, QByteArray("from my phone"));
    EXPECT_EQ(copy->dialogId, accountId(2));
    EXPECT_EQ(copy->effectiveDirection(accountId(1)), 0);
    EXPECT_FALSE(copy->unread);
    EXPECT_FALSE(copy->retrying);
    const QString shared = service->database().virtualGroupTable().select(accountId(2)).virtualGroupId;
    EXPECT_FALSE(shared.isEmpty());
    EXPECT_EQ(copy->cipherGroupId, shared);
}

// The peer of this process ends with its test while an answer to its sign-in is still on
// its way; the answer, let go afterwards, must not reach the peer that is gone.
class LocalPeerEndTest : public LocalPeerTest {
protected:
    LocalPeerEndTest() : LocalPeerTest(1) {}
};

TEST_F(LocalPeerEndTest, AnAnswerAfterThePeerEndedReachesNothing)
{
    ASSERT_TRUE(startLocal(false));
    fake.http().holdAnswers("GET", "/v1/groups/get/all/-1");
    const FakeAccount &me = fake.account(1);
    local->command({{"cmd", "signIn"},
                    {"mobile", QString::fromStdString(me.mobile)},
                    {"password", QString::fromStdString(me.password)}});
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }));
    local.reset();

    LogCapture log;
    fake.http().releaseHeld();
    // Delivered in the control thread; its end is then queued to this one.
    ASSERT_TRUE(waitUntil([&] { return log.contains("API Elapsed"); }));
    drainHttpThreads();
    QCoreApplication::sendPostedEvents();
}

} // namespace
} // namespace velmora::test
