#pragma once
// The dialog service signed in on its real encrypted "dialog" and "message" files, with a
// stored group, for the tests that need no server (the service's own and those of the
// conversation model, which builds on this fixture): messages are stored through the
// message cache and announced on the message bus as the engine does.

#include "DialogRecords.h"
#include "ManualTimers.h"
#include "MessageRows.h"
#include "ProgramReset.h"
#include "QtPrinters.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/GroupDB.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"
#include "business/account/AccountService.h"
#include "GroupRecords.h"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora::test {

constexpr int64_t kMe = 48100;
constexpr int64_t kPeer = 48200;
constexpr int64_t kQuietPeer = 48201;
constexpr int64_t kGroup = 48300;
constexpr int64_t kGoneGroup = 48301;

// A mention of account as the message input writes it: "@name", U+0006, "(id)", U+0005.
inline QString mentionOf(int64_t account, const QString &name)
{
    return QStringLiteral("@%1%2(%3)%4").arg(name, QChar(6), QString::number(account), QChar(5));
}

struct LocalTip {
    MessageType type;
    int64_t dialogId;
    QString text;
    bool keep;
};

inline void drain(QObject *service)
{
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
}

class DialogServiceTest : public ::testing::Test {
protected:
    // The names the stored group gives the peer and the user.
    explicit DialogServiceTest(const char *peerName = "peer", const char *myName = "me")
        : m_peerName(peerName), m_myName(myName)
    {
    }

    void SetUp() override
    {
        startServices();
        signInWithGroup();
    }
    // The services outlive the test: signed out as the program signs out, before the test's
    // files go.
    void TearDown() override
    {
        if (!messages)
            return;
        signOut();
        dropRetiredMessages();
        drain(ChatGroupService::instance());
        drain(AccountService::instance());
        service->setLocalTipSaver(programTipSaver);
    }

    // The services made, the local tips kept in tips.
    void startServices()
    {
        DatabaseService::instance();
        messages = MessageService::instance();
        service = DialogService::instance();
        programTipSaver = service->setLocalTipSaver(
            [this](MessageType type, int64_t dialogId, const QString &text, bool keep) {
                tips.push_back({type, dialogId, text, keep});
            });
    }
    // Signs in and stores the group "team" of the peer and the user.
    void signInWithGroup()
    {
        signIn();
        GroupDB groups;
        ASSERT_TRUE(groups.createTables());
        ASSERT_TRUE(groups.storeGroup(groupRecord(kGroup, "team", {{kPeer, m_peerName}, {kMe, m_myName}})));
    }

    void signIn()
    {
        emit AppSignals::instance()->accountLogin(kMe);
        // The services on their own threads prepare their tables before the test uses them,
        // and the list is loaded once they have.
        drain(messages);
        drain(ChatGroupService::instance());
        drain(AccountService::instance());
        ASSERT_TRUE(test::waitUntil([this] { return service->account() == kMe; }));
    }
    void signOut()
    {
        emit AppSignals::instance()->appLogout();
        drain(messages);
    }

    // The records the sign-out kept for the account's next sign-in (those still in work, and
    // those that owe their rows a write) belong to this test's files, which go: freed as a
    // fresh process has none, so that the next test's sign-in of the same account does not
    // bring them back into its new files.
    void dropRetiredMessages() { ProgramReset::forgetKeptMessages(messages); }

    // A stored text message; incoming ones are unread unless told otherwise.
    QString add(const char *id, qint32 direction, MessageType type, int64_t dialog, int64_t time,
                const QString &text = QStringLiteral("hello"), bool unread = true)
    {
        Message *record = addRow(messages->cache(), {id, direction, type, dialog, ContentText,
                                                     direction ? MessageDecrypted : MessageSent, AttachmentNone,
                                                     direction != 0 && unread, false, time});
        EXPECT_NE(record, nullptr);
        if (record) {
            record->body.content = text.toUtf8();
            record->realSourceId = direction ? kPeer : kMe;
            messages->cache().update(record->messageId);
        }
        return QString::fromLatin1(id);
    }
    void recall(const QString &id)
    {
        messages->cache().change(id, [](Message &m) { m.isRecall = true; });
        messages->cache().update(id);
        emit MessageSigSlots::instance()->messageUpdated({id});
    }
    static void deliver(const QVector<QString> &ids) { emit MessageSigSlots::instance()->messageReady(ids); }
    static void peerRead(MessageType type, int64_t dialog, int64_t readTimestamp)
    {
        MessageSigSlots::ReadSyncEntry entry;
        entry.readTimestamp = readTimestamp;
        entry.dialogId = dialog;
        entry.type = type;
        emit MessageSigSlots::instance()->peerReadSyncReady({entry});
    }

    std::optional<Dialog> find(qint32 type, qint64 id) { return listedDialog(service, type, id); }
    int unreads(qint32 type, qint64 id) { return find(type, id) ? find(type, id)->unreads : -1; }
    QString firstUnread(qint32 type, qint64 id) { return find(type, id) ? find(type, id)->first_unread_message : "?"; }
    QStringList mentionIds(qint32 type, qint64 id)
    {
        QStringList ids;
        for (const UnreadAt &row : service->unreadAts(dialogOf(type, id)))
            ids << row.msg_id;
        return ids;
    }
    // A stored dialog made silent behind the service, then loaded by a new sign-in.
    void storeSilentDialog(qint32 type, qint64 id)
    {
        DialogDB db;
        Dialog dialog = dialogOf(type, id, 1);
        db.dialogTable().insert(dialog);
        dialog.silent = true;
        db.dialogTable().setSilent(dialog);
        signOut();
        signIn();
    }

    // The engine made here lives on into the process's later tests, some of which fire its
    // timers by hand: whichever test makes it first, it is made under manual timers.
    ManualTimers timers;
    MessageService *messages = nullptr;
    DialogService *service = nullptr;
    std::vector<LocalTip> tips;
    DialogService::LocalTipSaver programTipSaver;

private:
    const char *m_peerName;
    const char *m_myName;
};

inline QList<QPair<qint32, qint64>> keysOf(const QSignalSpy &spy)
{
    QList<QPair<qint32, qint64>> keys;
    for (const QList<QVariant> &arguments : spy) {
        const Dialog dialog = arguments.at(0).value<Dialog>();
        keys.append({dialog.type, dialog.id});
    }
    return keys;
}

} // namespace velmora::test
