// Read receipts and recalls against the fake IM service, with a vm_peer process as the
// other party: the test process signs in as account 1 (the message service reads its
// mailbox, the account service answers the sender's recipient checks), the peer signs in
// as account 2 and reports the messages and acknowledgements it receives.

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "MessageRows.h"
#include "PeerLaunch.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/message/Message.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/MessageSignal.pb.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;
constexpr const char *kAckRoute = "/v1/messages/ack";

class ReceiptSenderTest : public LocalPeerTest {
protected:
    ReceiptSenderTest() : LocalPeerTest(2) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal(false));
        service = startEngine(Accounts);
        QObject::connect(AccountService::instance(), &AccountService::friendListUpdated, &watcher,
                         [this] { ++friendLists; }, Qt::DirectConnection);
        signIn();
        ASSERT_TRUE(endSignInQuiet(timers));
        other = startPeer(server(false), QStringLiteral("receipts-peer"));
        ASSERT_TRUE(other);
        ASSERT_EQ(other->signIn(fake.account(2)).value("event"), "signedIn");
    }

    void signIn() { ASSERT_TRUE(local->signInHere(fake.account(1))); }

    // A text from the peer that asks for a read receipt, once this client has it.
    QString receivedWithReceipt(const QString &text)
    {
        const QJsonObject sent = other->call(
            {{"cmd", "sendText"}, {"to", double(accountId(1))}, {"text", text}, {"receipt", true}}, "sent");
        const QString id = sent.value("id").toString();
        EXPECT_TRUE(waitUntil([&] { return storedState(service->database(), id) == int(MessageDecrypted); },
                              kWaitMs))
            << "not received: " << id.toStdString();
        return id;
    }
    // A text this client sends to the peer, once the peer has it; its id.
    QString sentHere(const QString &text)
    {
        EXPECT_TRUE(waitUntil([this] { return friendLists.load() > 0; }, kWaitMs));
        service->composer().sendText(MessageTypeP2P, accountId(2), text, 0, QString(), QString());
        const QJsonObject arrived = other->waitFor("message", {{"text", text}}, kWaitMs);
        EXPECT_EQ(arrived.value("from").toDouble(), double(accountId(1)));
        const QString id = arrived.value("id").toString();
        EXPECT_TRUE(waitUntil([&] { return storedState(service->database(), id) == int(MessageSent); }, kWaitMs));
        return id;
    }
    // The stored flags as "need_receipt/is_recall".
    QString flags(const QString &id)
    {
        QSqlQuery query = service->database().createQuery(__FILE__, __LINE__);
        query.prepare(QStringLiteral("SELECT need_receipt || '/' || is_recall FROM message WHERE global_id=:id"));
        query.bindValue(QStringLiteral(":id"), id);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }
    bool flagsBecome(const QString &id, const QString &expected)
    {
        return waitUntil([&] { return flags(id) == expected; }, kWaitMs);
    }
    // The acknowledged ids and types the fake took, in order.
    std::vector<std::pair<std::string, uint32_t>> acks()
    {
        std::vector<std::pair<std::string, uint32_t>> list;
        for (const std::string &body : fake.imRoutes().acknowledgements()) {
            proto::MessageSignal signal;
            if (signal.ParseFromString(body) && signal.ack_content().acked_messages_size() == 1)
                list.emplace_back(signal.ack_content().acked_messages(0).message_id(), signal.ack_content().ack_type());
        }
        return list;
    }
    // Lets the held answers of the acknowledgement route go until cond holds.
    bool releasingUntil(const std::function<bool()> &cond)
    {
        return waitUntil(
            [&] {
                fake.http().releaseHeld();
                return cond();
            },
            kWaitMs);
    }

    LogCapture log;
    std::unique_ptr<ChildLink> other;
    MessageService *service = nullptr;
    QObject watcher;
    std::atomic<int> friendLists{0};
};

TEST_F(ReceiptSenderTest, ReceiptsAndRecallsReachTheServiceOnceEachAndMarkTheirMessages)
{
    const QString received = receivedWithReceipt(QStringLiteral("please confirm"));
    const QString own = sentHere(QStringLiteral("soon recalled"));
    EXPECT_EQ(flags(received), "1/0");
    // Both are announced as new first; only then can they be announced as changed.
    ASSERT_TRUE(waitUntil([&] { return timers.find("notifier ready")->fire(); }, kWaitMs));

    QMutex lock;
    QSet<QString> updated;
    QObject context;
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageUpdated, &context,
                     [&](const QVector<QString> &ids) {
                         QMutexLocker locker(&lock);
                         for (const QString &id : ids)
                             updated.insert(id);
                     },
                     Qt::DirectConnection);
    // The second receipt request comes while the first is in flight; the recall waits.
    fake.http().holdAnswers("POST", kAckRoute);
    MessageSigSlots::instance()->sendReceipt(received);
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));
    MessageSigSlots::instance()->sendReceipt(received);
    MessageSigSlots::instance()->sendRecall(own);
    drain();
    EXPECT_EQ(fake.http().requestCount("POST", kAckRoute), 1u);

    ASSERT_TRUE(releasingUntil([&] { return flags(own) == "0/1"; }));
    EXPECT_EQ(flags(received), "0/0");
    EXPECT_EQ(acks(), (std::vector<std::pair<std::string, uint32_t>>{{received.toStdString(), 2},
                                                                     {own.toStdString(), 4}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            timers.find("notifier update")->fire();
            QMutexLocker locker(&lock);
            return updated.contains(received) && updated.contains(own);
        },
        kWaitMs));

    // The peer gets the receipt of its message and the recall of this client's.
    EXPECT_EQ(other->waitFor("ack", {{"id", received}}, kWaitMs).value("ackType").toInt(), 2);
    const QJsonObject recall = other->waitFor("ack", {{"id", own}}, kWaitMs);
    EXPECT_EQ(recall.value("ackType").toInt(), 4);
    EXPECT_EQ(recall.value("from").toDouble(), double(accountId(1)));
}

TEST_F(ReceiptSenderTest, AFailedReceiptKeepsItsFlagAndAnUnknownMessageIsSkipped)
{
    const QString received = receivedWithReceipt(QStringLiteral("confirm later"));
    fake.http().failNext("POST", kAckRoute, FakeResponse::codedError(500, 500, "down"));
    MessageSigSlots::instance()->sendReceipt(QStringLiteral("no-such-message"));
    MessageSigSlots::instance()->sendReceipt(received);
    ASSERT_TRUE(waitUntil([&] { return log.messages().count("Fail to send receipt of message") == 1; }, kWaitMs));
    EXPECT_EQ(log.messages().count("Fail to find the message to send receipt"), 1);
    EXPECT_EQ(flags(received), "1/0");

    // Asked again, it is sent anew.
    MessageSigSlots::instance()->sendReceipt(received);
    ASSERT_TRUE(flagsBecome(received, "0/0"));
    EXPECT_EQ(fake.http().requestCount("POST", kAckRoute), 2u);
    EXPECT_EQ(acks().size(), 1u);
}

TEST_F(ReceiptSenderTest, AnAnswerOfAnEarlierSignInTouchesNoMessageButLetsTheNextGo)
{
    const QString first = receivedWithReceipt(QStringLiteral("first"));
    const QString second = receivedWithReceipt(QStringLiteral("second"));
    fake.http().holdAnswers("POST", kAckRoute);
    MessageSigSlots::instance()->sendReceipt(first);
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));

    // Signed out and in again while the answer is on its way.
    ASSERT_EQ(local->call({{"cmd", "signOut"}}, "signedOut").value("event"), "signedOut");
    drain();
    signIn();
    MessageSigSlots::instance()->sendReceipt(second);
    drain();

    ASSERT_TRUE(releasingUntil([&] { return flags(second) == "0/0"; }));
    EXPECT_EQ(flags(first), "1/0");
    EXPECT_EQ(acks().size(), 2u);
}

} // namespace
} // namespace velmora::test
