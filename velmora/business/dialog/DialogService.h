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
// account signs in here, as soon as the stores it reads are ready for the GUI thread (they
// may still be being keyed for it on pool threads); at sign-out (AppSignals::appLogout) it
// forgets them.
//
// Pin and do-not-disturb are account settings on the IM server, one config item per flag
// and dialog ("Top:" or "Disturb:", the session type, ":", the id): all items are read at
// sign-in, a new dialog's two items when it is added, one item again when the user's other
// device announces a change (AppSignals::configSync), and the models write them through
// sendConfig. It also gives the titles and list snippets of the dialogs, keeps the draft of
// the open dialog between its input document and the "draft" column, clears and removes
// dialogs, and follows the group and friend events of the chat-group and account services.
//
// Threads: the service lives on the GUI thread and never moves; its slots, the models'
// calls and its signals all run there, and the signals of the message, chat-group and
// account services, emitted on their own threads, arrive queued. Settings replies come
// back in "HTTP Control Thread" and are handed to the GUI thread before a dialog changes;
// a reply that belongs to an earlier sign-in is dropped there. Messages are read as copies
// through the message cache; only global ids are kept. One lock guards the list of
// unnamed dialogs waiting for their account and the accountRefreshed connection.
//
// Failures: a lookup that finds no dialog is logged and changes nothing; database
// failures are logged below and ignored, the dialogs in memory go on as if stored. A
// settings request that fails, or whose reply is not what it should be, is logged and
// changes no flag; nothing is retried and a local change is not rolled back.

#include "app/ServiceInstance.h"
#include "business/dialog/Dialog.h"
#include "business/dialog/DialogDB.h"
#include "business/dialog/UnreadAt.h"
#include "business/message/MessageEnums.h"
#include "business/message/MessageSigSlots.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

class QTextDocument;

namespace velmora {

class Message;
struct HttpApiResult;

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
    // name, the group's name, "Notification"; empty for other types. A one-to-one dialog
    // whose peer has no name yet gets the empty title and is updated (dialogUpdated) once
    // the account service has fetched that account.
    QString dialogName(const Dialog &dialog);
    // The list text: the draft, unless the dialog has an unread mention or no draft; else
    // the snippet of its newest message.
    QString snippet(const Dialog &dialog);
    // One message as one line of the list: its text (40 characters at most) or a bracketed
    // word for its kind, the recall and decryption-failure texts, and the sender's name in
    // front for others' group messages. Empty for an unknown message.
    QString messageSnippet(const QString &messageId);
    // The time of the dialog's newest message, ms since the epoch; 0 when it is not found.
    qint64 lastMessageTimestamp(const Dialog &dialog);

    // How many dialogs wait for their peer's name.
    int namePendingCount();

    // Pin and do-not-disturb. The kinds of config item, and the item name of a dialog:
    // "Top:"/"Disturb:" then "2:" + peer id (own and one-to-one), "1:" + group id, or
    // "10:-1" (notification); empty for the other types, which have no item.
    enum class ConfigKind { Top, Disturb };
    static QString configItemName(ConfigKind kind, const Dialog &dialog);
    // Local changes, by key: pinning moves the dialog to now, unpinning back to the time of
    // its newest message (0 without one). Stored, then dialogUpdated. A fetched value of
    // the flag that was asked for before such a change is not applied when it comes back.
    void setTop(const Dialog &dialog, bool top);
    void setSilent(const Dialog &dialog, bool silent);
    // Writes one item to the server: on posts it, off deletes it. The reply is only logged.
    void sendConfig(const QString &name, bool on);
    // Asks the server for the dialog's two items; each one found switches its flag on.
    void syncConfig(const Dialog &dialog);

    // The conversation view's input field for the active dialog: the dialog's draft moves
    // into it (emoji and mentions as images) and out of the store. Ignored without an
    // active dialog.
    void setActiveInput(QTextDocument *document);
    // The view is hidden: what was typed becomes the active dialog's draft, unless cleanup
    // is set or it is only blanks. The input is forgotten either way.
    void storeActiveInput(bool cleanup);

    // Empties the dialog's messages but tips kept on clearing; the dialog stays, read.
    void clearDialog(const Dialog &dialog);
    // Ends the dialog: its row, its messages and its mentions go; a removed active dialog
    // loses what was typed. deleteGroup also deletes a group dialog's stored group.
    void removeDialog(const Dialog &dialog, bool deleteGroup);
    // Deletes one message of the dialog; the dialog shows its newest message left.
    void removeMessage(const Dialog &dialog, const QString &messageId);
    // Asks the open conversation to confirm dropping the dialog when it is the active one.
    void confirmRemoveDialog(const Dialog &dialog);
    // False only for a group dialog whose group is not active.
    bool isDialogVisible(const Dialog &dialog);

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
    // The unread count as stored, read from the store.
    int storedUnreads(const Dialog &dialog);
    // The same count without a statement: every write of the count goes through this
    // service, which keeps the value it wrote in its entry of the dialog. 0 for a dialog
    // it does not hold.
    int heldUnreads(const Dialog &dialog) const;
    // Asks the engine to send the pending read position now, without waiting.
    void flushReadSync();

    // Where the own dialog's tip goes; the message service unless replaced (tests).
    // Returns the saver it replaces.
    LocalTipSaver setLocalTipSaver(LocalTipSaver saver);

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
    // Group and friend events: a rejoined active group asks to be confirmed, a lost group
    // keeps its dialog with its newest message, a quit group or a deleted friend removes
    // the dialog, a created group opens.
    void onGroupJoin(int64_t groupId);
    void onGroupLeft(int64_t groupId);
    void onGroupQuitted(int64_t groupId);
    void onFriendDelete(int64_t accountId);
    // An account that unnamed dialogs wait for was fetched.
    void onAccountRefreshed(int64_t accountId);
    void onDialogJumped(int64_t groupId);
    // A ConfigSync push of the user's other device: its item is read again and applied.
    // An item name that has not the item form is logged and dropped.
    void onConfigSync(QByteArray array);

private:
    using Key = QPair<qint32, qint64>;

    DialogService();
    friend DialogService *keptServiceInstance<DialogService>();

    static Key keyOf(const Dialog &dialog) { return {dialog.type, dialog.id}; }
    static Key keyOf(int type, qint64 id) { return {type, id}; }

    // The sign-in's work, once the stores are ready.
    void loadOnSignIn(int64_t account);
    void connectBus();
    void disconnectBus();
    bool isStale() const;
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

    // A config item name read back: the flag, and the dialogs it names (every notification
    // dialog for session type "10", whatever its id).
    struct ConfigItem {
        ConfigKind kind = ConfigKind::Top;
        qint32 type = DialogTypeNone;
        qint64 id = 0;
        bool anyId = false;
        bool names(const Dialog &dialog) const;
    };
    // The item of name when it has the item form (kind, session type, decimal id).
    std::optional<ConfigItem> readConfigItem(const QString &name) const;
    void requestAllConfigs();
    // GETs one item; onFound runs on this thread with whether the item exists and the
    // local change count at the request, unless the sign-in has ended or the reply is
    // unusable.
    void requestConfigItem(const QString &name, std::function<void(bool found, quint64 issued)> onFound);
    // Runs apply on this thread, unless the sign-in counted by signIn has ended since.
    void applyInSignIn(quint64 signIn, std::function<void()> apply);
    // issued: m_localChanges when the values were asked for.
    void applyAllConfigs(const QJsonArray &items, quint64 issued);
    void applyConfigItem(const QString &name, bool on, quint64 issued);
    // Sets the flag as fetched, unless the user changed it here after the request.
    void applyFetched(ConfigKind kind, const Dialog &dialog, bool on, quint64 issued);
    void recordLocalChange(ConfigKind kind, const Dialog &dialog);
    void applyTop(const Dialog &dialog, bool top);
    void applySilent(const Dialog &dialog, bool silent);

    void addMayRefreshDialog(const Dialog &dialog);
    // Empties the list of unnamed dialogs and drops the accountRefreshed connection.
    void clearMayRefresh();
    // Drops the accountRefreshed connection once no dialog waits; under the lock.
    void disconnectRefreshWhenIdle();
    // An existing dialog by key; null, with the warning "<what> <id> of type <type> <why>",
    // when there is none.
    Dialog *entryOf(const Dialog &dialog, const char *what, const char *why = nullptr);
    // The snippet of a recall: who recalled it, or empty.
    QString recallSnippet(const Message &message);
    QString contentSnippet(const Message &message);

    int64_t m_account = -1;
    Dialog m_active;
    QHash<Key, Dialog> m_dialogs;
    DialogDB m_db;
    LocalTipSaver m_tipSaver;
    QList<QMetaObject::Connection> m_busConnections;
    QList<QMetaObject::Connection> m_serviceConnections;
    // Counts sign-ins and sign-outs: a settings reply carries the value of its request.
    quint64 m_signIn = 0;
    // Counts the user's pin and silence changes; the count at the latest one, by dialog and
    // kind, until sign-out.
    quint64 m_localChanges = 0;
    QHash<QPair<Key, int>, quint64> m_localChangeAt;
    QPointer<QTextDocument> m_activeInput;
    QMutex m_mayRefreshLock;
    QList<Dialog> m_mayRefresh;
};

} // namespace velmora
