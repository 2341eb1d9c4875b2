#include "business/dialog/DialogService.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>
#include <QMetaType>

#include <algorithm>

namespace velmora {

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Adds key once, keeping the order in which keys first came.
template <typename Key>
void addOnce(QList<Key> &keys, const Key &key)
{
    if (!keys.contains(key))
        keys.append(key);
}

} // namespace

DialogService *DialogService::instance()
{
    // Never freed: queued signals may reach it until the process ends.
    return keptServiceInstance<DialogService>();
}

DialogService::DialogService()
    : m_tipSaver([](MessageType type, int64_t dialogId, const QString &text, bool keep) {
          MessageService::instance()->saveLocalTip(type, dialogId, text, keep);
      })
{
    Dialog::registerMetaType();
    // The message bus's id lists reach this thread queued.
    qRegisterMetaType<QVector<QString>>("QVector<QString>");
    qCDebug(sensitiveCategory) << "Meta type ID (Dialog):" << QMetaType::type("Dialog");

    AppSignals *app = AppSignals::instance();
    ChatGroupService *groups = ChatGroupService::instance();
    AccountService *accounts = AccountService::instance();
    m_serviceConnections = {
        connect(app, &AppSignals::accountLogin, this, &DialogService::login),
        connect(app, &AppSignals::appLogout, this, &DialogService::logout),
        connect(groups, &ChatGroupService::joinGroup, this, &DialogService::onGroupJoin),
        connect(groups, &ChatGroupService::leftGroup, this, &DialogService::onGroupLeft),
        connect(groups, &ChatGroupService::quitGroup, this, &DialogService::onGroupQuitted),
        connect(accounts, &AccountService::deleteFriend, this, &DialogService::onFriendDelete),
        connect(groups, &ChatGroupService::createGroupJumped, this, &DialogService::onDialogJumped),
        connect(app, SIGNAL(configSync(QByteArray)), this, SLOT(onConfigSync(QByteArray))),
    };
}

void DialogService::stop()
{
    disconnectBus();
    for (const QMetaObject::Connection &connection : qAsConst(m_serviceConnections))
        disconnect(connection);
    m_serviceConnections.clear();
}

void DialogService::setLocalTipSaver(LocalTipSaver saver)
{
    m_tipSaver = std::move(saver);
}

// --- type mappings ----------------------------------------------------------------------

int DialogService::dialogTypeOfMessage(MessageType type, qint64 dialogId) const
{
    switch (type) {
    case MessageTypeP2P:
        return dialogId == m_account ? DialogTypeSelf : DialogTypeP2P;
    case MessageTypeGroup:
        return DialogTypeGroup;
    case MessageTypeBroadcast:
        return DialogTypeBroadcast;
    case MessageTypeNotification:
        return DialogTypeNotification;
    default:
        return DialogTypeNone;
    }
}

MessageType DialogService::messageTypeOfDialog(int dialogType)
{
    switch (dialogType) {
    case DialogTypeSelf:
    case DialogTypeP2P:
        return MessageTypeP2P;
    case DialogTypeGroup:
        return MessageTypeGroup;
    case DialogTypeBroadcast:
        return MessageTypeBroadcast;
    case DialogTypeNotification:
        return MessageTypeNotification;
    default:
        return MessageTypeInvalid;
    }
}

QString DialogService::dialogName(const Dialog &dialog) const
{
    switch (dialog.type) {
    case DialogTypeSelf:
        return tr("File Transferer");
    case DialogTypeP2P:
        return AccountService::instance()->displayName(dialog.id);
    case DialogTypeGroup:
        return ChatGroupService::instance()->groupInfo(dialog.id).name;
    case DialogTypeNotification:
        return tr("Notification");
    default:
        return QString();
    }
}

// --- sign-in and sign-out ---------------------------------------------------------------

void DialogService::login(int64_t account)
{
    m_db.createTables();
    m_account = account;
    connectBus();
    loadDialogs();
}

void DialogService::logout()
{
    disconnectBus();
    m_account = -1;
    m_active.type = DialogTypeNone;
    m_active.id = -1;
    m_dialogs.clear();
}

void DialogService::connectBus()
{
    // A second sign-in without a sign-out between must not double every delivery.
    disconnectBus();
    MessageSigSlots *bus = MessageSigSlots::instance();
    m_busConnections = {
        connect(bus, &MessageSigSlots::messageReady, this, &DialogService::onMessageReady),
        connect(bus, &MessageSigSlots::messageUpdated, this, &DialogService::onMessageUpdated),
        connect(bus, &MessageSigSlots::peerReadSyncReady, this, &DialogService::onPeerReadSync),
    };
}

void DialogService::disconnectBus()
{
    for (const QMetaObject::Connection &connection : qAsConst(m_busConnections))
        disconnect(connection);
    m_busConnections.clear();
}

void DialogService::loadDialogs()
{
    const QVector<Dialog> rows = m_db.dialogTable().loadAll();
    qDebug() << rows.size() << "dialogs loaded";
    bool ownDialogFound = false;
    for (Dialog dialog : rows) {
        if (dialog.type == DialogTypeBroadcast) {
            qDebug() << "Ignore dialog with broadcast type" << dialog.id;
            continue;
        }
        if (dialog.type == DialogTypeSelf) {
            // In memory only: the own dialog stands at the sign-in.
            dialog.touch_timestamp = now();
            ownDialogFound = true;
        }
        dialog.last_message_id = MessageService::instance()->lastMessageId(messageTypeOfDialog(dialog.type), dialog.id);
        m_dialogs.insert(keyOf(dialog), dialog);
        emit dialogAdded(dialog);
    }
    if (!ownDialogFound) {
        addDialog(DialogTypeSelf, m_account);
        if (m_tipSaver)
            m_tipSaver(MessageTypeP2P, m_account, tr(" You have logged Velmora on PC "), true);
    }
    requestAllConfigs();
}

// --- the list ---------------------------------------------------------------------------

Dialog &DialogService::addDialog(int type, qint64 id)
{
    qDebug() << "Add dialog" << type << id;
    const Key key = keyOf(type, id);
    auto existing = m_dialogs.find(key);
    if (existing != m_dialogs.end()) {
        qWarning() << "Dialog" << id << "of type" << type << "already exists";
        return *existing;
    }
    Dialog dialog;
    dialog.type = type;
    dialog.id = id;
    if (const std::optional<Message> last = lastMessage(dialog)) {
        dialog.touch_timestamp = last->timestamp();
        dialog.last_message_id = last->messageId;
    }
    m_db.dialogTable().insert(dialog);
    m_dialogs.insert(key, dialog);
    syncConfig(dialog);
    emit dialogAdded(dialog);
    return m_dialogs[key];
}

std::optional<Message> DialogService::lastMessage(const Dialog &dialog)
{
    MessageService *messages = MessageService::instance();
    const QString id = messages->lastMessageId(messageTypeOfDialog(dialog.type), dialog.id);
    if (id.isEmpty())
        return std::nullopt;
    return messages->cache().copy(id);
}

void DialogService::activateDialog(const Dialog &dialog, bool promote)
{
    qDebug() << "Activate dialog" << dialog.type << dialog.id << "promote" << promote;
    deactivateDialog(false);
    const Key key = keyOf(dialog);
    if (!m_dialogs.contains(key))
        addDialog(dialog.type, dialog.id);
    Dialog &entry = m_dialogs[key];
    if (promote) {
        entry.touch_timestamp = now();
        m_db.dialogTable().setTouchTimestamp(entry);
    }
    m_active = entry;
    // The copy still carries the unread count and the first unread message, so that the
    // view can scroll to it.
    const Dialog activated = entry;
    emit dialogActivated(activated);
    if (activated.unreads > 0)
        MessageSigSlots::instance()->sendReadSync(messageTypeOfDialog(activated.type), activated.id, false);
    auto it = m_dialogs.find(key);
    if (it == m_dialogs.end())
        return;
    it->unreads = 0;
    it->first_unread_message.clear();
    m_db.dialogTable().setUnreadsAndFirstUnread(*it);
}

void DialogService::deactivateDialog(bool cleanup)
{
    if (m_active.type == DialogTypeNone)
        return;
    qDebug() << "Deactivate dialog" << m_active.type << m_active.id;
    qDebug() << "Store active input on dialog deactivation";
    storeActiveInput(cleanup);
    m_active.type = DialogTypeNone;
    m_active.id = -1;
    emit dialogDeactivated();
}

QVector<Dialog> DialogService::dialogs()
{
    QVector<Dialog> list;
    list.reserve(m_dialogs.size());
    ChatGroupService *groups = ChatGroupService::instance();
    for (const Dialog &dialog : qAsConst(m_dialogs)) {
        if (dialog.type == DialogTypeGroup && !groups->isGroupActive(dialog.id))
            continue;
        list.append(dialog);
    }
    const auto rank = [](const Dialog &dialog) { return dialog.type == DialogTypeSelf ? 0 : 1; };
    std::sort(list.begin(), list.end(), [&rank](const Dialog &a, const Dialog &b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return a.touch_timestamp > b.touch_timestamp;
    });
    return list;
}

QList<UnreadAt> DialogService::unreadAts(const Dialog &dialog)
{
    const QList<UnreadAt> rows = m_db.unreadAtTable().list(dialog);
    if (!rows.isEmpty())
        m_db.unreadAtTable().removeAll(dialog);
    return rows;
}

bool DialogService::hasUnreadAt(const Dialog &dialog)
{
    return m_db.unreadAtTable().hasRows(dialog);
}

int DialogService::storedUnreads(const Dialog &dialog)
{
    return m_db.dialogTable().unreads(dialog);
}

void DialogService::flushReadSync()
{
    MessageSigSlots::instance()->flushReadSync(false);
}

// --- the message bus --------------------------------------------------------------------

void DialogService::onMessageReady(QVector<QString> messageIds)
{
    MessageCache &cache = MessageService::instance()->cache();
    QList<Key> changed;
    bool alert = false;
    bool readSync = false;
    for (const QString &id : qAsConst(messageIds)) {
        const std::optional<Message> message = cache.copy(id);
        if (!message)
            continue;
        const bool incomingUnread = message->direction != 0 && message->unread;
        Dialog key;
        key.type = dialogTypeOfMessage(message->type, message->dialogId);
        key.id = message->dialogId;
        if (incomingUnread && message->mentions(m_account))
            m_db.unreadAtTable().insert(UnreadAt::of(*message, key));

        auto found = m_dialogs.find(keyOf(key));
        if (found == m_dialogs.end() && key.type == DialogTypeNone) {
            qWarning() << "Unknown message type" << message->type << "to create dialog";
            continue;
        }
        Dialog &dialog = found != m_dialogs.end() ? *found : addDialog(key.type, key.id);
        const bool inActive = dialog == m_active;
        if (incomingUnread && !inActive)
            ++dialog.unreads;
        // The last message processed places the dialog, outgoing ones too, whatever their age.
        dialog.touch_timestamp = message->timestamp();
        dialog.last_message_id = message->messageId;
        if (incomingUnread) {
            if (inActive)
                readSync = true;
            else if (dialog.first_unread_message.isEmpty() && !message->messageId.isEmpty())
                dialog.first_unread_message = message->messageId;
        }
        addOnce(changed, keyOf(dialog));
        if (!alert && incomingUnread && !dialog.silent)
            alert = true;
    }

    m_db.beginTransaction();
    for (const Key &key : qAsConst(changed)) {
        if (const Dialog *dialog = changedDialog(key))
            m_db.dialogTable().updateOnMessage(*dialog);
    }
    m_db.endTransaction(true);
    announceUpdated(changed);
    if (alert)
        emit AppSignals::instance()->messageArrived();
    if (readSync)
        MessageSigSlots::instance()->sendReadSync(messageTypeOfDialog(m_active.type), m_active.id, true);
}

void DialogService::onMessageUpdated(QVector<QString> messageIds)
{
    MessageCache &cache = MessageService::instance()->cache();
    QList<Key> changed;
    for (const QString &id : qAsConst(messageIds)) {
        const std::optional<Message> message = cache.copy(id);
        if (!message)
            continue;
        auto found = m_dialogs.find(keyOf(dialogTypeOfMessage(message->type, message->dialogId), message->dialogId));
        if (found == m_dialogs.end())
            continue;
        Dialog &dialog = *found;
        bool dialogChanged = false;
        if (dialog.last_message_id == message->messageId) {
            dialog.touch_timestamp = message->timestamp();
            dialogChanged = true;
        }
        if (message->isRecall) {
            if (message->mentions(m_account)) {
                m_db.unreadAtTable().removeByMessage(message->messageId);
                dialogChanged = true;
            }
            if (message->direction != 0 && message->unread) {
                dialog.unreads = std::max(0, dialog.unreads - 1);
                m_db.dialogTable().setUnreads(dialog);
                dialogChanged = true;
            }
        }
        if (dialogChanged)
            addOnce(changed, keyOf(dialog));
    }
    announceUpdated(changed);
}

void DialogService::onPeerReadSync(QVector<MessageSigSlots::ReadSyncEntry> entries)
{
    MessageCache &cache = MessageService::instance()->cache();
    for (const MessageSigSlots::ReadSyncEntry &entry : qAsConst(entries)) {
        const int type = dialogTypeOfMessage(entry.type, entry.dialogId);
        auto found = m_dialogs.find(keyOf(type, entry.dialogId));
        if (found == m_dialogs.end()) {
            qDebug() << "No dialog" << entry.dialogId << "of type" << type << "to sync read";
            continue;
        }
        Dialog &dialog = *found;
        m_db.unreadAtTable().removeUpTo(dialog, entry.readTimestamp);
        const MessageType messageType = messageTypeOfDialog(dialog.type);
        bool dialogChanged = false;
        if (dialog.unreads >= 1) {
            dialog.unreads = std::max(0, cache.unreadCountAfter(messageType, dialog.id, entry.readTimestamp));
            dialogChanged = true;
        }
        if (!dialog.first_unread_message.isEmpty()) {
            dialog.first_unread_message = cache.firstUnreadMessageId(messageType, dialog.id, entry.readTimestamp);
            dialogChanged = true;
        }
        if (!dialogChanged)
            continue;
        m_db.dialogTable().setUnreadsAndFirstUnread(dialog);
        emit dialogUpdated(dialog);
    }
}

const Dialog *DialogService::changedDialog(const Key &key) const
{
    auto it = m_dialogs.constFind(key);
    if (it != m_dialogs.constEnd())
        return &*it;
    qWarning() << "Fail to find dialog" << key.second << "of type " << key.first << "to update";
    return nullptr;
}

void DialogService::announceUpdated(const QList<Key> &keys)
{
    for (const Key &key : keys) {
        if (const Dialog *dialog = changedDialog(key))
            emit dialogUpdated(*dialog);
    }
}

// --- group, friend and settings events --------------------------------------------------

void DialogService::onGroupJoin(int64_t) {}
void DialogService::onGroupLeft(int64_t) {}
void DialogService::onGroupQuitted(int64_t) {}
void DialogService::onFriendDelete(int64_t) {}
void DialogService::onAccountRefreshed(int64_t) {}
void DialogService::onDialogJumped(int64_t) {}
void DialogService::onConfigSync(QByteArray) {}

} // namespace velmora
