// The open conversation's model behind the real message engine: this process signs in
// against the fake IM service and receives what a vm_peer process sends it; the model
// follows the bus on the GUI thread while Qt's model tester watches every change.

#include "DialogRecords.h"
#include "InputDocument.h"
#include "AccountConfigRoutes.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"
#include "FakeResponse.h"

#include "business/dialog/DialogService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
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

constexpr int kWaitMs = 30000 * kSlowdown;

class DialogModelPeerTest : public LocalPeerTest {
protected:
    DialogModelPeerTest() : LocalPeerTest(2) {}

    void SetUp() override
    {
        LogCapture::showSensitiveCategory();
        ASSERT_TRUE(startLocal());
        messages = startEngine(Thumbnails | Login | Dialogs);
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

    // This process signs in as account 1's PC and its message service reads the mailbox.
    void signIn()
    {
        ASSERT_TRUE(local->signInHere(fake.account(1), &timers));
        // The list is loaded once the services have made their tables.
        ASSERT_TRUE(waitUntil([this] { return service->account() == accountId(1); }, kWaitMs));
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
    // The peer (account 2) signs in and sends this account a 40 x 30 picture with neither
    // thumbnail nor size, whose download the fake service holds; the message's id, empty
    // when it could not.
    QString sendHeldPicture()
    {
        sender = signedInPeer(fake, 2, QStringLiteral("model-peer"));
        EXPECT_TRUE(sender);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QString path = QDir::temp().filePath("picture.png");
        const bool saved = picture.save(path);
        EXPECT_TRUE(saved) << path.toStdString();
        if (!sender || !saved)
            return {};
        fake.http().holdAnswers("GET", "/document/*");
        return send({{"cmd", "sendFile"}, {"to", double(accountId(1))}, {"path", path}, {"contentType", int(ContentImage)}});
    }

    LogCapture log;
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
    ASSERT_NO_FATAL_FAILURE(signIn());
    sender = signedInPeer(fake, 2, QStringLiteral("model-peer"));
    ASSERT_TRUE(sender);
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

    // The recall arrives as a control message and is applied by the engine's dispatch.
    ASSERT_EQ(sender->call({{"cmd", "recall"}, {"id", mention}}, "acked").value("event"), "acked");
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

// A picture stored while its file travels, in a conversation opened before the engine
// announced it: the row loaded then comes to show the file once whole, though the engine
// folds that change into its announcement of the message.
TEST_F(DialogModelPeerTest, APictureLoadedBeforeItsAnnouncementIsShownWholeOnceItIs)
{
    const int64_t peer = accountId(2);
    ASSERT_NO_FATAL_FAILURE(signIn());
    const QString image = sendHeldPicture();
    ASSERT_FALSE(image.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() > 0; }, kWaitMs));
    ASSERT_TRUE(messages->cache().copy(image));
    service->activateDialog(dialogOf(DialogTypeP2P, peer), false);
    ASSERT_GT(model->rowCount(), 0);
    ASSERT_EQ(rowOf(0).value("messageId").toString(), image);
    const auto attachment = [&] { return rowOf(0).value("attachment").toObject(); };
    EXPECT_FALSE(attachment().value("atRest").toBool());

    fake.http().releaseHeld();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<Message> message = messages->cache().copy(image);
            return message && message->body.attachment.state == AttachmentDecrypted;
        },
        kWaitMs));
    changed.clear();
    flushNotifier();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed, QStringList({image}));
    EXPECT_EQ(inserted.count(image), 0);
    EXPECT_TRUE(attachment().value("atRest").toBool());
}

// A picture that came with neither a thumbnail nor a size: its row carries no size while
// the file travels, and the picture's own size, read from the file, once it is whole; so
// it still does when the conversation is opened again.
TEST_F(DialogModelPeerTest, APictureWithoutThumbnailCarriesItsOwnSizeOnceWhole)
{
    const int64_t peer = accountId(2);
    ASSERT_NO_FATAL_FAILURE(signIn());
    service->activateDialog(dialogOf(DialogTypeP2P, peer), false);
    // The download waits until the row has been seen without the file.
    const QString image = sendHeldPicture();
    ASSERT_FALSE(image.isEmpty());
    ASSERT_TRUE(atTop(image));
    const auto attachment = [&] { return rowOf(0).value("attachment").toObject(); };
    const auto size = [](const QJsonObject &a, const char *width, const char *height) {
        return QSize(a.value(width).toInt(), a.value(height).toInt());
    };
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() > 0; }, kWaitMs));
    EXPECT_NE(attachment().value("state").toInt(), int(AttachmentDecrypted));
    EXPECT_EQ(size(attachment(), "thumbWidth", "thumbHeight"), QSize(0, 0));
    EXPECT_EQ(size(attachment(), "width", "height"), QSize(0, 0));

    fake.http().releaseHeld();
    ASSERT_TRUE(waitUntil(
        [&] {
            flushNotifier();
            return attachment().value("state").toInt() == int(AttachmentDecrypted);
        },
        kWaitMs));
    EXPECT_EQ(size(attachment(), "width", "height"), QSize(40, 30));
    EXPECT_EQ(size(attachment(), "thumbWidth", "thumbHeight"), QSize(0, 0));
    EXPECT_TRUE(attachment().value("atRest").toBool());
    EXPECT_TRUE(attachment().value("path").toString().endsWith(".png"));

    // Closed and opened again, as the dialog service announces it.
    emit service->dialogDeactivated();
    ASSERT_EQ(model->rowCount(), 0);
    emit service->dialogActivated(dialogOf(DialogTypeP2P, peer));
    ASSERT_EQ(rowOf(0).value("messageId").toString(), image);
    EXPECT_EQ(size(attachment(), "width", "height"), QSize(40, 30));
}

// Pin and do-not-disturb of the open conversation: the item reaches the account's settings
// on the server (posted when set, deleted when lifted) and the conversation list shows it.
TEST_F(DialogModelPeerTest, PinsAndSilencesReachTheServerAndTheList)
{
    const int64_t me = accountId(1);
    const int64_t peer = accountId(2);
    constexpr int64_t group = 48377;
    AccountConfigRoutes *config = fake.routeFile<AccountConfigRoutes>();
    ASSERT_TRUE(config);
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string top = "Top:2:" + std::to_string(peer);
    const std::string quiet = "Disturb:2:" + std::to_string(peer);
    const auto items = [&] {
        AccountConfigRoutes::Items names;
        for (const auto &item : config->items(me))
            names.emplace(item.first, "");
        return names;
    };
    const auto flags = [&](qint32 type, qint64 id) {
        const std::optional<Dialog> dialog = listedDialog(service, type, id);
        return dialog ? std::make_pair(dialog->top, dialog->silent) : std::make_pair(false, false);
    };

    service->activateDialog(dialogOf(DialogTypeP2P, peer), false);
    model->markTop(true);
    model->markNoDisturb(true);
    EXPECT_EQ(flags(DialogTypeP2P, peer), std::make_pair(true, true));
    ASSERT_TRUE(waitUntil([&] { return items() == AccountConfigRoutes::Items{{top, ""}, {quiet, ""}}; }, kWaitMs))
        << items().size();
    model->markTop(false);
    EXPECT_EQ(flags(DialogTypeP2P, peer), std::make_pair(false, true));
    ASSERT_TRUE(waitUntil([&] { return items() == AccountConfigRoutes::Items{{quiet, ""}}; }, kWaitMs));

    // A group's items carry its session type.
    service->activateDialog(dialogOf(DialogTypeGroup, group), false);
    model->markNoDisturb(true);
    const std::string groupQuiet = "Disturb:1:" + std::to_string(group);
    ASSERT_TRUE(waitUntil([&] { return items() == AccountConfigRoutes::Items{{quiet, ""}, {groupQuiet, ""}}; }, kWaitMs));
}

// The user's side of the conversation: what the pane sends, retries, recalls and forwards
// reaches the peer process, one-to-one and in a group with it.
TEST_F(DialogModelPeerTest, WhatThePaneSendsReachesThePeer)
{
    const int64_t me = accountId(1);
    const int64_t peer = accountId(2);
    ASSERT_NO_FATAL_FAILURE(signIn());
    sender = signedInPeer(fake, 2, QStringLiteral("model-peer"));
    ASSERT_TRUE(sender);
    const int64_t group = fake.imRoutes().createGroup(me, "team", {peer});
    ASSERT_FALSE(sender->waitFor("groupControl", {{"group", double(group)}}, kWaitMs).isEmpty());
    ASSERT_TRUE(knownAsReachable(peer));
    service->activateDialog(dialogOf(DialogTypeP2P, peer), false);
    const auto rowWith = [&](const QString &id) {
        for (int r = 0; r < model->rowCount(); ++r) {
            if (rowOf(r).value("messageId").toString() == id)
                return r;
        }
        return -1;
    };
    // The id of the newest row once a row was added.
    const auto newest = [&](int rowsBefore) {
        EXPECT_TRUE(waitUntil(
            [&] {
                flushNotifier();
                return model->rowCount() > rowsBefore;
            },
            kWaitMs));
        return rowOf(0).value("messageId").toString();
    };
    const auto received = [&](const QJsonObject &matching) { return sender->waitFor("message", matching, kWaitMs); };

    // The input box: a text, an offered file and a text, in this order.
    QString reportSha;
    const QString report = writeRandomFile(QStringLiteral("report.pdf"), 3000, &reportSha);
    model->chooseFiles({QUrl::fromLocalFile(report)});
    InputDocument box;
    QTextCursor cursor(box.document());
    cursor.insertText("hello");
    InputDocument::image(cursor, DialogModel::kFileCardPrefix + report);
    cursor.insertText("bye");
    model->sendDocument(box.quick(), 0);
    // Each arrives (uploading the file takes longer than the texts) and the pane shows them in
    // the order of the box.
    EXPECT_EQ(received({{"text", "bye"}}).value("type"), "p2p");
    EXPECT_EQ(received({{"text", "hello"}}).value("type"), "p2p");
    EXPECT_EQ(received({{"contentType", int(ContentPdf)}}).value("file").toObject().value("sha256"), reportSha);
    const QString hello = received({{"text", "hello"}}).value("id").toString();
    ASSERT_TRUE(waitUntil(
        [&] {
            flushNotifier();
            return rowWith(hello) >= 0;
        },
        kWaitMs));
    const QString reportId = received({{"contentType", int(ContentPdf)}}).value("id").toString();
    const QString bye = received({{"text", "bye"}}).value("id").toString();
    ASSERT_TRUE(waitUntil(
        [&] {
            flushNotifier();
            return rowWith(bye) >= 0 && rowWith(reportId) >= 0;
        },
        kWaitMs));
    EXPECT_EQ(rowWith(bye) + 1, rowWith(reportId));
    EXPECT_EQ(rowWith(reportId) + 1, rowWith(hello));

    // Files alone: a text file and a picture (with its thumbnail).
    QString sha;
    const QString notes = writeRandomFile(QStringLiteral("notes.txt"), 200, &sha);
    model->sendFile(QUrl::fromLocalFile(notes), 0);
    EXPECT_EQ(received({{"contentType", int(ContentTextFile)}}).value("file").toObject().value("sha256"), sha);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString picturePath = QDir::temp().filePath("red.png");
    ASSERT_TRUE(picture.save(picturePath));
    model->sendFile(QUrl::fromLocalFile(picturePath), 0);
    const QJsonObject sentImage = received({{"contentType", int(ContentImage)}});
    EXPECT_TRUE(sentImage.contains("thumbnail"));
    const QString image = sentImage.value("id").toString();

    // A send the server fails, then its retry.
    fake.http().failNext("PUT", "/v1/messages/*", FakeResponse::empty(500));
    const int rows = model->rowCount();
    cursor = QTextCursor(box.document());
    cursor.select(QTextCursor::Document);
    cursor.insertText("again");
    model->sendDocument(box.quick(), 0);
    const QString again = newest(rows);
    ASSERT_TRUE(stored(again, MessageFailed));
    model->retryMessage(rowWith(again));
    EXPECT_EQ(received({{"text", "again"}}).value("id").toString(), again);

    // A recall within its two minutes.
    ASSERT_TRUE(model->canRecall(rowWith(hello)));
    model->recallMessage(rowWith(hello));
    EXPECT_FALSE(sender->waitFor("ack", {{"id", hello}, {"ackType", 4}}, kWaitMs).isEmpty());

    // Forwards of each kind to the peer and to the group.
    Message *place = messages->cache().create(1, MessageTypeP2P);
    Message *link = messages->cache().create(1, MessageTypeP2P);
    for (Message *m : {place, link}) {
        const bool isPlace = m == place;
        messages->cache().change(m, [&](Message &record) {
            record.dialogId = record.sourceId = record.realSourceId = peer;
            record.targetId = me;
            record.state = MessageDecrypted;
            record.normalContentType = isPlace ? ContentLocation : ContentLink;
            record.body.latitude = "31.2";
            record.body.longitude = "121.5";
            record.body.address = "Somewhere%@#%Street 1";
            record.body.title = "Velmora";
            record.body.url = "https://example.com/a";
        });
        ASSERT_EQ(messages->cache().store(m->messageId), 2);
    }
    const struct {
        QString id;
        int contentType;
    } sources[] = {{again, ContentText}, {image, ContentImage}, {reportId, ContentPdf},
                   {place->messageId, ContentLocation}, {link->messageId, ContentLink}};
    for (const auto &source : sources) {
        SCOPED_TRACE(source.contentType);
        const int before = sender->count("message", {{"contentType", source.contentType}});
        const int texts = sender->count("message", {{"text", "again"}});
        model->forwardMessage(source.id, {double(peer), QString::number(group)}, {1, 2});
        ASSERT_TRUE(waitUntil(
            [&] {
                return source.contentType == ContentText
                           ? sender->count("message", {{"text", "again"}}) == texts + 2
                           : sender->count("message", {{"contentType", source.contentType}}) == before + 2;
            },
            kWaitMs));
        const QJsonObject matching = source.contentType == ContentText ? QJsonObject{{"text", "again"}}
                                                                       : QJsonObject{{"contentType", source.contentType}};
        EXPECT_EQ(sender->count("message", [&] { QJsonObject m = matching; m["type"] = "group"; return m; }()), 1);
    }
    // The forwarded file arrives whole in both conversations.
    for (const QJsonObject &event : sender->events()) {
        if (event.value("event") == "message" && event.value("contentType") == int(ContentPdf)) {
            EXPECT_EQ(event.value("file").toObject().value("sha256"), reportSha);
        }
    }
    EXPECT_EQ(sender->count("error"), 0);
}

} // namespace
} // namespace velmora::test
