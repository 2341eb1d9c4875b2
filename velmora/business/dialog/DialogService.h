#pragma once
// The conversation list of the signed-in account: one Dialog per conversation, kept in
// memory by its key (type, id) and stored in the account's "dialog" database. It follows
// the message bus (new and changed messages, read positions from the user's other device),
// counts unread messages, remembers the first unread message of each dialog, records the
// unread messages that @-mention the user and tracks the open (active) dialog. Every
// change is announced by a signal that carries a copy of the dialog.
//
// At sign-in (AppSignals::accountLogin) it prepares the tables, loads the stored dialogs
// but broadcasts, and creates the user's own dialog with its kept tip the first time the
// account signs in here; at sign-out (AppSignals::appLogout) it forgets them.
//
// Threads: the service lives on the GUI thread and never moves; its slots, the models'
// calls and its signals all run there, and the signals of the message, chat-group and
// account services, emitted on their own threads, arrive queued. Messages are read as
// copies through the message cache; only global ids are kept. Nothing here locks.
//
// Failures: a lookup that finds no dialog is logged and changes nothing; database
// failures are logged below and ignored, the dialogs in memory go on as if stored.

#include "app/ServiceInstance.h"
#include "business/dialog/Dialog.h"
#include "business/dialog/DialogDB.h"
#include "business/dialog/UnreadAt.h"
#include "business/message/MessageEnums.h"
#include "business/message/MessageSigSlots.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

class Message;

class DialogService : public QObject {
    Q_OBJECT
public:
    // Stores a local tip in a conversation; keep: clearing the conversation leaves it.
    using LocalTipSaver = std::function<void(MessageType type, int64_t dialogId, const QString &text, bool keep)>;

    static DialogService *instance();
    // The shutdown hook: no message, group or account signal reaches the service after it.
    void stop();

    // The signed-in account, -1 while nobody is signed in.
    int64_t account() const { return m_account; }

    // The dialog type of a conversation's messages: P2P gives the own dialog for the
    // signed-in account and one-to-one otherwise; -1 for a type without a conversation.
    int dialogTypeOfMessage(MessageType type, qint64 dialogId) const;
    static MessageType messageTypeOfDialog(int dialogType);
    // The title of a conversation: "File Transferer" for the own dialog, the peer's display
    // name (empty while unknown), the group's name, "Notification"; empty for other types.
    QString dialogName(const Dialog &dialog) const;

    // Opens the dialog of dialog's key (created when missing): the previous one is
    // deactivated, the other device learns at once that it was read, its unread count and
    // first unread message are cleared after dialogActivated carried them. promote moves it
    // to now.
    void activateDialog(const Dialog &dialog, bool promote);
    // The conversations for the pickers: the own dialog first, then newest first; group
    // dialogs of groups that are not active are left out.
    QVector<Dialog> dialogs();
    // The dialog's mentions, newest first; fetching them consumes them.
    QList<UnreadAt> unreadAts(const Dialog &dialog);
    bool hasUnreadAt(const Dialog &dialog);
    // The unread count as stored.
    int storedUnreads(const Dialog &dialog);
    // Asks the engine to send the pending read position now, without waiting.
    void flushReadSync();

    // Where the own dialog's tip goes; the message service unless replaced (tests).
    void setLocalTipSaver(LocalTipSaver saver);

signals:
    void dialogActivated(velmora::Dialog dialog);
    void dialogDeactivated();
    void dialogAdded(velmora::Dialog dialog);
    void dialogUpdated(velmora::Dialog dialog);
    void dialogCleared(velmora::Dialog dialog);
    void dialogRemoved(velmora::Dialog dialog);
    void dialogRemovedConfirm(velmora::Dialog dialog);
    void dialogRejoinConfirm(velmora::Dialog dialog);
    void dialogJumpActivated(velmora::Dialog dialog);

public slots:
    void login(int64_t account);
    void logout();
    void onMessageReady(QVector<QString> messageIds);
    void onMessageUpdated(QVector<QString> messageIds);
    void onPeerReadSync(QVector<velmora::MessageSigSlots::ReadSyncEntry> entries);
    // Group and friend events, the refresh of unnamed dialogs and the server's dialog
    // settings: nothing yet.
    void onGroupJoin(int64_t groupId);
    void onGroupLeft(int64_t groupId);
    void onGroupQuitted(int64_t groupId);
    void onFriendDelete(int64_t accountId);
    void onAccountRefreshed(int64_t accountId);
    void onDialogJumped(int64_t groupId);
    void onConfigSync(QByteArray array);

private:
    using Key = QPair<qint32, qint64>;

    DialogService();
    friend DialogService *keptServiceInstance<DialogService>();

    static Key keyOf(const Dialog &dialog) { return {dialog.type, dialog.id}; }
    static Key keyOf(int type, qint64 id) { return {type, id}; }

    void connectBus();
    void disconnectBus();
    void loadDialogs();
    // The new dialog's entry; the existing one (with a warning) when the key is taken.
    Dialog &addDialog(int type, qint64 id);
    void deactivateDialog(bool cleanup);
    // The dialog's newest content message as a copy; none when it has none.
    std::optional<Message> lastMessage(const Dialog &dialog);
    // The dialog of a changed key; null, with a warning, when there is none.
    const Dialog *changedDialog(const Key &key) const;
    // Emits dialogUpdated for each key that still has a dialog.
    void announceUpdated(const QList<Key> &keys);

    // The server's dialog settings and the conversation view's input: not kept yet.
    void requestAllConfigs() {}
    void syncConfig(const Dialog &) {}
    void storeActiveInput(bool) {}

    int64_t m_account = -1;
    Dialog m_active;
    QHash<Key, Dialog> m_dialogs;
    DialogDB m_db;
    LocalTipSaver m_tipSaver;
    QList<QMetaObject::Connection> m_busConnections;
    QList<QMetaObject::Connection> m_serviceConnections;
};

} // namespace velmora
