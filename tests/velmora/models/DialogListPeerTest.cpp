// The conversation list behind the real message engine: this process signs in against the
// fake IM service and receives what a vm_peer process sends into two conversations; the
// list follows the dialog service on the GUI thread while Qt's model tester watches every
// change. Pins and do-not-disturb reach the fake's account settings.

#include "AccountConfigRoutes.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "business/dialog/DialogService.h"
#include "business/message/MessageService.h"
#include "models/DialogListModel.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;

class DialogListPeerTest : public LocalPeerTest {
protected:
    DialogListPeerTest() : LocalPeerTest(2) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal());
        messages = startEngine(Login | Dialogs);
        service = DialogService::instance();
        model = std::make_unique<DialogListModel>(service);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void signIn()
    {
        ASSERT_TRUE(local->signInHere(fake.account(1), &timers));
        // The list is loaded once the services have made their tables.
        ASSERT_TRUE(waitUntil([this] { return service->account() == accountId(1); }, kWaitMs));
    }
    QJsonObject row(int r)
    {
        return QJsonDocument::fromJson(model->data(model->index(r), DialogListModel::DialogRole).toString().toUtf8())
            .object();
    }
    // The row of (type, id); -1 when not listed.
    int rowOf(int type, int64_t id)
    {
        for (int r = 0; r < model->rowCount(); ++r) {
            if (row(r).value("type").toInt() == type && qint64(row(r).value("id").toDouble()) == id)
                return r;
        }
        return -1;
    }
    // Sends a text from the peer and waits until its conversation's row shows unread.
    void send(const QJsonObject &command, int type, int64_t id, int unread)
    {
        const QJsonObject sent = peer->call(command, "sent");
        ASSERT_EQ(sent.value("event"), "sent");
        ASSERT_TRUE(waitUntil(
            [&] {
                timers.find("notifier ready")->fire();
                timers.find("notifier update")->fire();
                const int r = rowOf(type, id);
                return r >= 0 && row(r).value("unread").toInt() == unread;
            },
            kWaitMs))
            << command.value("text").toString().toStdString();
    }

    std::unique_ptr<ChildLink> peer;
    MessageService *messages = nullptr;
    DialogService *service = nullptr;
    std::unique_ptr<DialogListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(DialogListPeerTest, ConversationsMoveByTheirMessagesAndCountTheirUnreads)
{
    const int64_t me = accountId(1);
    const int64_t bob = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(bob, "team", {me, bob});
    signIn();
    peer = signedInPeer(fake, 2, QStringLiteral("list-peer"));
    ASSERT_TRUE(peer);

    // Each new message puts its conversation above the other. The own dialog, touched by the
    // sign-in's notice about when the first text comes, may stand above either.
    send({{"cmd", "sendText"}, {"to", double(me)}, {"text", "one"}}, DialogTypeP2P, bob, 1);
    send({{"cmd", "sendText"}, {"group", double(group)}, {"text", "two"}}, DialogTypeGroup, group, 1);
    EXPECT_LT(rowOf(DialogTypeGroup, group), rowOf(DialogTypeP2P, bob));
    send({{"cmd", "sendText"}, {"to", double(me)}, {"text", "three"}}, DialogTypeP2P, bob, 2);
    EXPECT_LT(rowOf(DialogTypeP2P, bob), rowOf(DialogTypeGroup, group));
    EXPECT_EQ(model->totalUnread(), 3);

    // Muting takes the conversation's unreads out of the total; the item reaches the server.
    AccountConfigRoutes *config = fake.routeFile<AccountConfigRoutes>();
    const std::string bobItem = "Disturb:2:" + std::to_string(bob);
    model->markDialogNoDisturb(rowOf(DialogTypeP2P, bob), true);
    EXPECT_EQ(model->totalUnread(), 1);
    EXPECT_TRUE(row(rowOf(DialogTypeP2P, bob)).value("silent").toBool());
    ASSERT_TRUE(waitUntil([&] { return config->items(me).count(bobItem) == 1; }, kWaitMs));
    model->markDialogNoDisturb(rowOf(DialogTypeP2P, bob), false);
    EXPECT_EQ(model->totalUnread(), 3);
    ASSERT_TRUE(waitUntil([&] { return config->items(me).count(bobItem) == 0; }, kWaitMs));

    // A mention marks the group until it is opened.
    const QString mention = QStringLiteral("look @Me%1(%2)%3").arg(QChar(6)).arg(me).arg(QChar(5));
    send({{"cmd", "sendText"}, {"group", double(group)}, {"text", mention}}, DialogTypeGroup, group, 2);
    EXPECT_TRUE(row(rowOf(DialogTypeGroup, group)).value("unread_at").toBool());
    EXPECT_EQ(row(rowOf(DialogTypeGroup, group)).value("snippet").toString().contains(QChar(6)), false);
    model->activateDialog(DialogTypeGroup, group, false);
    const int opened = rowOf(DialogTypeGroup, group);
    EXPECT_EQ(model->activeIndex(), opened);
    EXPECT_FALSE(row(opened).value("unread_at").toBool());
    EXPECT_EQ(row(opened).value("unread").toInt(), 0);
    EXPECT_EQ(model->totalUnread(), 2);

    // The notification conversation's item names no id; a broadcast has none.
    Dialog notification;
    notification.type = DialogTypeNotification;
    notification.id = 7;
    Dialog broadcast;
    broadcast.type = DialogTypeBroadcast;
    broadcast.id = 8;
    emit service->dialogAdded(notification);
    emit service->dialogAdded(broadcast);
    const auto before = config->items(me);
    model->markDialogNoDisturb(rowOf(DialogTypeBroadcast, 8), true);
    model->markDialogNoDisturb(rowOf(DialogTypeNotification, 7), true);
    ASSERT_TRUE(waitUntil([&] { return config->items(me).count("Disturb:10:-1") == 1; }, kWaitMs));
    EXPECT_EQ(config->items(me).size(), before.size() + 1);
}

} // namespace
} // namespace velmora::test
