#pragma once
// The conversation model's test ground: the dialog service's (a signed-in account's real
// "message" and "dialog" files and one group), with a settable clock and Qt's model tester
// attached to the model, and every read of a kept row checked against a fresh build (a
// test fails on a difference, as on a complaint of the tester); records are stored through
// the message cache as the engine stores them.

#include "DialogServiceFixture.h"
#include "InputDocument.h"
#include "LogCapture.h"

#include "business/addressbook/PortraitService.h"
#include "models/DialogModel.h"
#include "util/WallClock.h"

#include <QAbstractItemModelTester>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {

constexpr int64_t kOther = kPeer + 1;
constexpr int64_t kBase = 1700000000000;  // ms; far from any day boundary test

class DialogModelTest : public DialogServiceTest {
protected:
    DialogModelTest() : DialogServiceTest("Pat", "Me") {}
    // The peer's card in the group under another name.
    explicit DialogModelTest(const char *peerName) : DialogServiceTest(peerName, "Me") {}

    void SetUp() override
    {
        LogCapture::showSensitiveCategory();
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true\nvelmora.keptrows.debug=true"));
        startServices();
        // The model follows the sign-in, as in the program.
        model = std::make_unique<DialogModel>(service, messages, nullptr);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        signInWithGroup();
        WallClock::setSource([] { return QDateTime::fromMSecsSinceEpoch(kBase + 3600000); });
    }
    void TearDown() override
    {
        WallClock::setSource({});
        EXPECT_FALSE(log.contains(QString(), QStringLiteral("qt.modeltest"))) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Kept row differs"))) << log.lines().join('\n').toStdString();
        DialogServiceTest::TearDown();
    }

    // A stored message, incoming from the peer unless outgoing; unread when incoming (the
    // model tests' form of the service fixture's add).
    Message *add(const char *id, qint32 direction, int64_t time, NormalContentType type = ContentText,
                 MessageType messageType = MessageTypeP2P, int64_t dialog = kPeer,
                 MessageState state = MessageStateInvalid, AttachmentState attachment = AttachmentNone)
    {
        if (state == MessageStateInvalid)
            state = direction ? MessageDecrypted : MessageSent;
        Message *record = addRow(messages->cache(), {id, direction, messageType, dialog, type, state, attachment,
                                                     direction != 0, false, time});
        if (record) {
            record->realSourceId = record->sourceId = direction ? kPeer : kMe;
            record->targetId = direction ? (messageType == MessageTypeGroup ? dialog : kMe) : dialog;
            record->body.content = "hello";
            messages->cache().update(record->messageId);
        }
        return record;
    }
    void edit(const QString &id, const MessageCache::Edit &change)
    {
        messages->cache().change(id, change);
        messages->cache().update(id);
    }
    // Writes bytes at the path of the record's attachment file and returns that path;
    // empty, the test failed, when it cannot.
    QString putAttachment(const QString &id, const QByteArray &bytes)
    {
        const QString path = messages->cache().copy(id)->body.attachment.filePath(kMe);
        QFile file(path);
        const bool written = QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
                             && file.write(bytes) == bytes.size();
        EXPECT_TRUE(written) << path.toStdString();
        return written ? path : QString();
    }
    // count incoming texts m0 (oldest) .. m<count-1>, one minute apart.
    void addHistory(int count, int64_t dialog = kPeer)
    {
        for (int i = 0; i < count; ++i)
            add(qPrintable(QStringLiteral("m%1").arg(i)), 1, kBase + i * 60000, ContentText, MessageTypeP2P, dialog);
    }
    // The ids of the history whose unread flag the model cleared, i.e. the ones it fetched.
    QStringList fetched(int count)
    {
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("m%1").arg(i);
            if (!messages->cache().copy(id)->unread)
                ids << id;
        }
        return ids;
    }
    static QStringList historyIds(int from, int to)
    {
        QStringList ids;
        for (int i = from; i <= to; ++i)
            ids << QStringLiteral("m%1").arg(i);
        return ids;
    }

    void open(qint32 type, int64_t id, const QString &firstUnread = QString())
    {
        if (!firstUnread.isEmpty()) {
            // As the dialog service knows it when the conversation opens.
            Dialog dialog = dialogOf(type, id);
            dialog.first_unread_message = firstUnread;
            emit service->dialogActivated(dialog);
            return;
        }
        service->activateDialog(dialogOf(type, id), false);
    }
    // The JSON object of the record's row; its text must be the compact form QJsonDocument
    // writes of that object (keys in order, each once).
    QJsonObject rowOf(const QString &id, bool continuation)
    {
        const QString text = model->messageJson(*messages->cache().copy(id), continuation);
        const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
        EXPECT_EQ(text, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
        return json;
    }
    QJsonObject row(int r) { return QJsonDocument::fromJson(model->data(model->index(r), DialogModel::MessageRole).toString().toUtf8()).object(); }
    QString rowId(int r) { return row(r).value("messageId").toString(); }

    LogCapture log;
    std::unique_ptr<DialogModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace velmora::test
