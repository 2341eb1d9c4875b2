// The open conversation's model behind the real message engine: this process signs in
// against the fake IM service and receives what a vm_peer process sends it; the model
// follows the bus on the GUI thread while Qt's model tester watches every change.

#include "DialogRecords.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeer.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/Message.h"
#include "business/message/MessageReceiver.h"
#include "business/message/MessageService.h"
#include "login/VmLogin.h"
#include "models/DialogModel.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000;

class DialogModelPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::showSensitiveCategory();
        ASSERT_TRUE(fake.start()) << fake.error();
        local = std::make_unique<LocalPeer>(serverOf(fake));
        ASSERT_TRUE(local->ok());
        DatabaseService::instance();
        VmLogin::instance();
        messages = MessageService::instance();
        service = DialogService::instance();
        model = std::make_unique<DialogModel>(service, messages, nullptr);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, &receiver,
                         [this](const QModelIndex &, int first, int last) {
                             for (int r = first; r <= last; ++r)
                                 inserted << rowOf(r).value("messageId").toString();
                         });
        QObject::connect(model.get(), &QAbstractItemModel::dataChanged, &receiver,
                         [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
                                 changed << rowOf(r).value("messageId").toString();
                         });
    }
    void TearDown() override
    {
        EXPECT_FALSE(log.contains(QString(), QStringLiteral("qt.modeltest"))) << log.lines().join('\n').toStdString();
    }

    int64_t accountId(int n) const { return fake.account(n).id; }
    // This process signs in as account 1's PC and its message service reads the mailbox.
    void signIn()
    {
        const FakeAccount &account = fake.account(1);
        const QJsonObject reply = local->call({{"cmd", "signIn"},
                                               {"mobile", QString::fromStdString(account.mobile)},
                                               {"password", QString::fromStdString(account.password)},
                                               {"pulls", false}},
                                              "signedIn");
        ASSERT_EQ(reply.value("event"), "signedIn");
        QMetaObject::invokeMethod(messages, [] {}, Qt::BlockingQueuedConnection);
        ASSERT_EQ(service->account(), accountId(1));
        ASSERT_TRUE(timers.find("message silence")->fire());
    }
    // Cuts the notifier's quiet times short.
    void flushNotifier()
    {
        timers.find("notifier ready")->fire();
        timers.find("notifier update")->fire();
    }
    QJsonObject rowOf(int r)
    {
        return QJsonDocument::fromJson(model->data(model->index(r), DialogModel::MessageRole).toString().toUtf8()).object();
    }
    // Waits until the message of id is stored in state.
    bool stored(const QString &id, MessageState state)
    {
        return waitUntil(
            [&] {
                flushNotifier();
                const std::optional<Message> message = messages->cache().copy(id);
                return message && message->state == state;
            },
            kWaitMs);
    }
    bool atTop(const QString &id)
    {
        return waitUntil(
            [&] {
                flushNotifier();
                return model->rowCount() > 0 && rowOf(0).value("messageId").toString() == id;
            },
            kWaitMs);
    }
    QString send(const QJsonObject &command)
    {
        const QJsonObject sent = sender->call(command, "sent");
        EXPECT_EQ(sent.value("event"), "sent");
        return sent.value("id").toString();
    }

    LogCapture log;
    ManualTimers timers;
    FakeImService fake{FakeImService::withAccounts(2)};
    std::unique_ptr<LocalPeer> local;
    std::unique_ptr<ChildLink> sender;
    MessageService *messages = nullptr;
    DialogService *service = nullptr;
    std::unique_ptr<DialogModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QObject receiver;
    QStringList inserted;
    QStringList changed;
};

TEST_F(DialogModelPeerTest, APeerTalksToTheOpenConversation)
{
    const int64_t me = accountId(1);
    const int64_t peer = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(peer, "team", {me, peer});
    signIn();
    sender = startPeer(serverOf(fake), QStringLiteral("model-peer"));
    ASSERT_TRUE(sender);
    ASSERT_EQ(sender->signIn(fake.account(2), QStringLiteral("pc")).value("event"), "signedIn");
    service->activateDialog(dialogOf(DialogTypeP2P, peer), false);
    ASSERT_EQ(model->activeId(), peer);

    const QString text = send({{"cmd", "sendText"}, {"to", double(me)}, {"text", "hello"}});
    ASSERT_TRUE(atTop(text));
    EXPECT_EQ(rowOf(0).value("text").toString(), "hello");

    const QString mentionText = QStringLiteral("look @Me%1(%2)%3").arg(QChar(6)).arg(me).arg(QChar(5));
    const QString mention = send({{"cmd", "sendText"}, {"to", double(me)}, {"text", mentionText}});
    ASSERT_TRUE(atTop(mention));
    ASSERT_TRUE(waitUntil([&] { return model->unreadAtCount() == 1; }, kWaitMs));
    EXPECT_EQ(rowOf(0).value("text").toString(), "look <font color=\"#FF5722\">@Me</font> ");

    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString picturePath = QDir::temp().filePath("blue.png");
    ASSERT_TRUE(picture.save(picturePath));
    const QString image =
        send({{"cmd", "sendFile"}, {"to", double(me)}, {"path", picturePath}, {"contentType", int(ContentImage)}});
    ASSERT_TRUE(atTop(image));
    EXPECT_TRUE(rowOf(0).value("hasAttachment").toBool());
    EXPECT_TRUE(rowOf(0).value("hasThumb").toBool());

    // Another conversation of the same peer: stored, never a row here.
    const QString elsewhere = send({{"cmd", "sendText"}, {"group", double(group)}, {"text", "in the group"}});
    ASSERT_TRUE(stored(elsewhere, MessageDecrypted));

    ASSERT_EQ(sender->call({{"cmd", "recall"}, {"id", mention}}, "acked").value("event"), "acked");
    // Incoming control messages are not dispatched yet: the engine's recall is applied here as
    // the dispatch of the pulled recall will apply it (a second application changes nothing).
    MessageService *engine = messages;
    QMetaObject::invokeMethod(
        engine, [engine, mention] { engine->receiver().recallMessage(mention); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(waitUntil(
        [&] {
            flushNotifier();
            return changed.contains(mention) && model->unreadAtCount() == 0;
        },
        kWaitMs));
    EXPECT_TRUE(rowOf(1).value("isRecall").toBool());

    EXPECT_EQ(inserted, QStringList({text, mention, image}));
    EXPECT_EQ(model->rowCount(), 3);
    for (const QString &id : qAsConst(changed))
        EXPECT_TRUE(id == mention || id == image) << id.toStdString();
}

} // namespace
} // namespace velmora::test
