// The dialog service behind the real message engine: the test process signs in through
// the headless peer against the fake IM service, sends through the message service and
// receives what a vm_peer process sends; a scripted phone (a second MQTT client of the
// account on the broker) reports read positions. The bus reaches the service on this (the
// GUI) thread from the message thread.

#include "DialogRecords.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeer.h"
#include "ManualTimers.h"
#include "MessageRows.h"
#include "MqttPeer.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "login/VmLogin.h"

#include <QDateTime>
#include <QHash>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000;

class DialogServiceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.start()) << fake.error();
        peer = std::make_unique<LocalPeer>(serverOf(fake));
        ASSERT_TRUE(peer->ok());
        DatabaseService::instance();
        VmLogin::instance();
        messages = MessageService::instance();
        service = DialogService::instance();
        for (auto signal : {&DialogService::dialogAdded, &DialogService::dialogUpdated}) {
            QObject::connect(service, signal, &receiver,
                             [this](const Dialog &dialog) { latest.insert({dialog.type, dialog.id}, dialog); });
        }
    }

    int64_t accountId(int n) const { return fake.account(n).id; }
    void signIn(int n)
    {
        const FakeAccount &account = fake.account(n);
        // The message service reads the mailbox.
        const QJsonObject reply = peer->signInForMessageService(account);
        ASSERT_EQ(reply.value("event"), "signedIn");
        QMetaObject::invokeMethod(messages, [] {}, Qt::BlockingQueuedConnection);
        ASSERT_EQ(service->account(), accountId(n));
    }

    // A text as the composer hands it to the service.
    QString sendText(MessageType type, int64_t target, const QString &text)
    {
        Message *msg = messages->cache().create(0, type);
        msg->targetId = msg->dialogId = target;
        msg->normalContentType = ContentText;
        msg->state = MessageCreated;
        msg->createdTimestamp = QDateTime::currentMSecsSinceEpoch();
        msg->body.content = text.toUtf8();
        const QString id = msg->messageId;
        emit messages->sendMessage(msg, QString(), false);
        return id;
    }
    // The dialog as last announced, once its last message is id, sent, and places it.
    std::optional<Dialog> placedBySent(qint32 type, qint64 dialogId, const QString &id)
    {
        const auto found = latest.constFind({type, dialogId});
        const std::optional<Message> sent = messages->cache().copy(id);
        if (found == latest.constEnd() || !sent || sent->state != MessageSent || found->last_message_id != id
            || found->touch_timestamp != sent->timestamp())
            return std::nullopt;
        return *found;
    }

    // The dialog as last announced, once cond holds for it; the engine's announcements are
    // not held back meanwhile.
    bool dialogBecomes(qint32 type, qint64 id, const std::function<bool(const Dialog &)> &cond)
    {
        return waitUntil(
            [&] {
                for (const char *name : {"notifier ready", "notifier update"})
                    timers.find(name)->fire();
                const auto found = latest.constFind({type, id});
                return found != latest.constEnd() && cond(*found);
            },
            kWaitMs);
    }

    ManualTimers timers;
    FakeImService fake{FakeImService::withAccounts(2)};
    std::unique_ptr<LocalPeer> peer;
    MessageService *messages = nullptr;
    DialogService *service = nullptr;
    QObject receiver;
    QHash<QPair<qint32, qint64>, Dialog> latest;
};

TEST_F(DialogServiceServerTest, OwnSendsPlaceTheirDialogsAtTheServerTimeAndCountNothing)
{
    const int64_t to = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(accountId(1), "Team", {to});
    signIn(1);
    ASSERT_TRUE(timers.find("message silence")->fire());
    // The service's notice of the new group comes first.
    ASSERT_TRUE(waitUntil([&] { return !messages->lastMessageId(MessageTypeGroup, group).isEmpty(); }, kWaitMs));
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);

    const QString oneToOne = sendText(MessageTypeP2P, to, QStringLiteral("hello"));
    const QString inGroup = sendText(MessageTypeGroup, group, QStringLiteral("hello team"));
    ASSERT_TRUE(waitUntil(
        [&] { return placedBySent(DialogTypeP2P, to, oneToOne) && placedBySent(DialogTypeGroup, group, inGroup); },
        kWaitMs));
    for (const Dialog &dialog : {*placedBySent(DialogTypeP2P, to, oneToOne),
                                 *placedBySent(DialogTypeGroup, group, inGroup)}) {
        SCOPED_TRACE(dialog.type);
        EXPECT_EQ(dialog.unreads, 0);
        EXPECT_EQ(dialog.first_unread_message, "");
        EXPECT_EQ(service->storedUnreads(dialog), 0);
    }
    EXPECT_EQ(alerts.count(), 0);
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

TEST_F(DialogServiceServerTest, APeersMessagesCountUntilReadHereOrOnThePhone)
{
    const int64_t self = accountId(1);
    const int64_t from = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(from, "Team", {self});
    signIn(1);
    ASSERT_TRUE(timers.find("message silence")->fire());
    auto other = startPeer(serverOf(fake), QStringLiteral("dialog-peer"));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->signIn(fake.account(2)).value("event"), "signedIn");
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    const auto send = [&](const char *key, int64_t target, const QString &text) {
        return other->call({{"cmd", "sendText"}, {key, double(target)}, {"text", text}}, "sent");
    };

    const QJsonObject one = send("to", self, QStringLiteral("one"));
    send("to", self, QStringLiteral("two"));
    const QString token = QStringLiteral("@User 1%1(%2)%3").arg(QChar(6)).arg(self).arg(QChar(5));
    const QJsonObject mention = send("group", group, QStringLiteral("hi ") + token);
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from, [](const Dialog &d) { return d.unreads == 2; }));
    ASSERT_TRUE(dialogBecomes(DialogTypeGroup, group, [](const Dialog &d) { return d.unreads == 1; }));
    EXPECT_EQ(latest.value({DialogTypeP2P, from}).first_unread_message, one.value("id").toString());
    const Dialog groupDialog = latest.value({DialogTypeGroup, group});
    EXPECT_EQ(groupDialog.first_unread_message, mention.value("id").toString());
    EXPECT_TRUE(service->hasUnreadAt(groupDialog));
    EXPECT_GE(alerts.count(), 1);
    QVector<Dialog> order = service->dialogs();
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order[1].id, group);  // after the own dialog, newest first
    EXPECT_EQ(order[2].id, from);

    // Read here: the open dialog counts nothing, and what arrives in it is read at the next flush.
    service->activateDialog(latest.value({DialogTypeP2P, from}), false);
    const QJsonObject three = send("to", self, QStringLiteral("three"));
    ASSERT_TRUE(dialogBecomes(DialogTypeP2P, from,
                              [&](const Dialog &d) { return d.last_message_id == three.value("id").toString(); }));
    EXPECT_EQ(latest.value({DialogTypeP2P, from}).unreads, 0);
    ASSERT_TRUE(MessageSigSlots::instance()->flushReadSync(true));
    const std::vector<ReadPositionRow> positions = messages->database().messageSyncTable().selectAll();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].sessionType, 2);
    EXPECT_EQ(positions[0].sessionId, from);
    EXPECT_EQ(positions[0].readTs, int64_t(three.value("time").toDouble()));

    // Read on the phone: its position reaches the group's dialog through the engine.
    const FakeAccount &account = fake.account(1);
    auto phone = connectedPeer(fake.mqttPort(), QString::fromStdString(account.mqttUser),
                               QString::fromStdString(account.mqttPassword), QStringLiteral("scripted-phone"));
    ASSERT_TRUE(phone);
    const QByteArray position = readPositionPayload({{1, group, int64_t(mention.value("time").toDouble())}});
    ASSERT_TRUE(publishFrom(*phone, QString::fromStdString(account.syncPublishTopic(FakeDevice::Phone)),
                            syncPacket(0, position)));
    ManualTimer *peerTimer = timers.find("peer read sync");
    ASSERT_TRUE(waitUntil([&] { return peerTimer->isActive(); }, kWaitMs));
    ASSERT_TRUE(peerTimer->fire());
    ASSERT_TRUE(dialogBecomes(DialogTypeGroup, group, [](const Dialog &d) { return d.unreads == 0; }));
    EXPECT_EQ(latest.value({DialogTypeGroup, group}).first_unread_message, "");
    EXPECT_FALSE(service->hasUnreadAt(groupDialog));
}

} // namespace
} // namespace velmora::test
