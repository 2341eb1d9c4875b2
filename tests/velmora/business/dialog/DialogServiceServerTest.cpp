// The dialog service behind the real message engine: the test process signs in through
// the headless peer against the fake IM service and sends through the message service;
// the bus reaches the service on this (the GUI) thread from the message thread.

#include "DialogRecords.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeer.h"
#include "ManualTimers.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "login/VmLogin.h"

#include <QDateTime>
#include <QHash>
#include <QSignalSpy>

#include <gtest/gtest.h>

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
        ASSERT_EQ(peer->signIn(fake.account(n)).value("event"), "signedIn");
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
