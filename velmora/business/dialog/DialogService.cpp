#include "business/dialog/DialogService.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/proto/sync.pb.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"
#include "util/DisplayName.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaType>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

// The message engine's store, whose newest messages the list reads on this thread.
const QString kMessageStore = QStringLiteral("message");
// The stores of other services that loading the list reads: the last messages, the groups'
// titles and the peers' names (from the address book or the accounts).
const QStringList kListedStores = {kMessageStore, QStringLiteral("group"), QStringLiteral("account"),
                                   QStringLiteral("addressbook")};

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

constexpr int kSnippetLength = 40;

// A dialog that carries only its key.
Dialog keyDialog(qint32 type, qint64 id)
{
    Dialog dialog;
    dialog.type = type;
    dialog.id = id;
    return dialog;
}

// The first kSnippetLength characters; an emoji's surrogate pair is never cut in two.
QString cutSnippet(const QString &text)
{
    if (text.size() <= kSnippetLength)
        return text;
    const int length = text.at(kSnippetLength - 1).isHighSurrogate() ? kSnippetLength - 1 : kSnippetLength;
    return text.left(length);
}

QString kindName(DialogService::ConfigKind kind)
{
    return kind == DialogService::ConfigKind::Top ? QStringLiteral("Top") : QStringLiteral("Disturb");
}

// The session type and id part of a dialog's config item names; empty for the types
// without items.
QString sessionSuffix(const Dialog &dialog)
{
    switch (dialog.type) {
    case DialogTypeSelf:
    case DialogTypeP2P:
        return QStringLiteral("2:%1").arg(dialog.id);
    case DialogTypeGroup:
        return QStringLiteral("1:%1").arg(dialog.id);
    case DialogTypeNotification:
        return QStringLiteral("10:-1");
    default:
        return QString();
    }
}

// The URL that reads or deletes one item. Names are percent-encoded; the characters of a
// well-formed name (letters, digits, ":" and "-") stay as they are.
QUrl configItemUrl(const QString &name)
{
    return QUrl(apiUrl(ServerInfo::instance().imUrl(), ApiAccountConfig) + QStringLiteral("?name=")
                + QString::fromLatin1(QUrl::toPercentEncoding(name, ":-")));
}

// A settings reply that came with a status of success; else the warning of its API.
bool configReplyUsable(const HttpApiResult &result, const char *api)
{
    if (result.status >= 200 && result.status < 300)
        return true;
    qWarning() << "http api" << api << "return error!" << "Status code:" << result.status;
    return false;
}

void warnConfigError(const HttpApiResult &result)
{
    configReplyUsable(result, "UPDATE_CONFIG");
}

// The body of a one-item reply: an empty body is the empty object (no such item); a body
// that is no JSON object gives none.
std::optional<QJsonObject> configObjectOf(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// The draft as the input document's HTML: escaped, so that "<" and "&" stay text; emoji
// and mentions as images; one paragraph per line; blanks kept as typed, where HTML would
// fold them.
QString draftHtml(const QString &draft)
{
    // Mentions first: an emoji in a name stays in the chip's name, not an image inside it.
    QString html = EmojiTable::instance()->toRichText(mentionsToRichText(draft.toHtmlEscaped()));
    html.replace(QChar('\n'), QChar(QChar::ParagraphSeparator));
    html.replace(QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator));
    return QStringLiteral("<body style=\"white-space:pre-wrap\">%1</body>").arg(html);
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
    clearMayRefresh();
}

DialogService::LocalTipSaver DialogService::setLocalTipSaver(LocalTipSaver saver)
{
    std::swap(m_tipSaver, saver);
    return saver;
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

QString DialogService::dialogName(const Dialog &dialog)
{
    switch (dialog.type) {
    case DialogTypeSelf:
        return tr("File Transferer");
    case DialogTypeP2P: {
        const QString name = AccountService::instance()->displayName(dialog.id);
        if (name.isEmpty())
            addMayRefreshDialog(dialog);
        return name;
    }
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
    ++m_signIn;
    // The stores this thread reads here may still be being keyed for it on pool threads:
    // the list is loaded once they are ready, so that this thread never waits for them,
    // and once the services that own the stores it reads have made their tables.
    const uint64_t signIn = m_signIn;
    DatabaseService *databases = DatabaseService::instance();
    databases->whenPrepared({m_db.name(), kMessageStore}, this, [this, databases, account, signIn] {
        databases->whenTablesMade(kListedStores, this, [this, account, signIn] {
            if (signIn == m_signIn)
                loadOnSignIn(account);
        });
    });
}

void DialogService::loadOnSignIn(int64_t account)
{
    m_db.createTables();
    m_account = account;
    connectBus();
    loadDialogs();
}

void DialogService::logout()
{
    disconnectBus();
    ++m_signIn;
    m_account = -1;
    m_active.type = DialogTypeNone;
    m_active.id = -1;
    m_dialogs.clear();
    m_localChangeAt.clear();
    clearMayRefresh();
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

// A delivery the bus queued before a sign-out still arrives after it, disconnected or not:
// between the sign-out and the next sign-in's load no list is held, and a dialog made from
// it would be loaded again by that load and listed twice.
bool DialogService::isStale() const
{
    if (m_account != -1)
        return false;
    qDebug() << "A message delivery from before the sign-out is dropped";
    return true;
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
        // The own dialog keeps its stored time like every other: moved to the sign-in's, it
        // would stand above conversations touched after its newest message.
        if (dialog.type == DialogTypeSelf)
            ownDialogFound = true;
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
    // view can scroll to it; the stored count is cleared first, so that whoever counts the
    // stored unreads on the signal sees the dialog read.
    const Dialog activated = entry;
    entry.unreads = 0;
    entry.first_unread_message.clear();
    m_db.dialogTable().setUnreadsAndFirstUnread(entry);
    emit dialogActivated(activated);
    if (activated.unreads > 0)
        MessageSigSlots::instance()->sendReadSync(messageTypeOfDialog(activated.type), activated.id, false);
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

int DialogService::heldUnreads(const Dialog &dialog) const
{
    const auto it = m_dialogs.constFind(keyOf(dialog));
    return it != m_dialogs.constEnd() ? it->unreads : 0;
}

void DialogService::flushReadSync()
{
    MessageSigSlots::instance()->flushReadSync(false);
}

// --- the message bus --------------------------------------------------------------------

void DialogService::onMessageReady(QVector<QString> messageIds)
{
    if (isStale())
        return;
    MessageCache &cache = MessageService::instance()->cache();
    QList<Key> changed;
    bool alert = false;
    bool readSync = false;
    for (const QString &id : qAsConst(messageIds)) {
        const std::optional<Message> message = cache.copy(id);
        if (!message)
            continue;
        const bool incomingUnread = message->direction != 0 && message->unread;
        const Dialog key = keyDialog(dialogTypeOfMessage(message->type, message->dialogId), message->dialogId);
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
    if (isStale())
        return;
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
    if (isStale())
        return;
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

Dialog *DialogService::entryOf(const Dialog &dialog, const char *what, const char *why)
{
    auto it = m_dialogs.find(keyOf(dialog));
    if (it != m_dialogs.end())
        return &*it;
    if (why)
        qWarning() << what << dialog.id << "of type" << dialog.type << why;
    else
        qWarning() << what << dialog.id << "of type" << dialog.type;
    return nullptr;
}

// --- titles and snippets ----------------------------------------------------------------

void DialogService::addMayRefreshDialog(const Dialog &dialog)
{
    if (m_account == -1)
        return;
    {
        QMutexLocker locker(&m_mayRefreshLock);
        if (m_mayRefresh.isEmpty()) {
            qCDebug(sensitiveCategory) << "Connect to account refreshed signal for may-refresh dialogs";
            connect(AccountService::instance(), &AccountService::accountRefreshed, this,
                    &DialogService::onAccountRefreshed, Qt::UniqueConnection);
        }
        // One entry per dialog: a list that grew with every unnamed lookup would have no bound.
        if (m_mayRefresh.contains(dialog))
            return;
        m_mayRefresh.append(keyDialog(dialog.type, dialog.id));
    }
    qCDebug(sensitiveCategory) << "Add may-refresh dialog" << dialog.id << "of type" << dialog.type;
}

int DialogService::namePendingCount()
{
    QMutexLocker locker(&m_mayRefreshLock);
    return m_mayRefresh.size();
}

void DialogService::onAccountRefreshed(int64_t accountId)
{
    const Dialog key = keyDialog(DialogTypeP2P, accountId);
    {
        QMutexLocker locker(&m_mayRefreshLock);
        if (m_mayRefresh.removeAll(key) == 0)
            return;
        disconnectRefreshWhenIdle();
    }
    const auto it = m_dialogs.constFind(keyOf(key));
    if (it == m_dialogs.constEnd())
        return;
    qCDebug(sensitiveCategory) << "Refresh dialog" << accountId << "of type" << key.type << "because of account refreshed";
    emit dialogUpdated(*it);
}

void DialogService::clearMayRefresh()
{
    QMutexLocker locker(&m_mayRefreshLock);
    m_mayRefresh.clear();
    disconnectRefreshWhenIdle();
}

void DialogService::disconnectRefreshWhenIdle()
{
    if (!m_mayRefresh.isEmpty())
        return;
    if (disconnect(AccountService::instance(), &AccountService::accountRefreshed, this, &DialogService::onAccountRefreshed))
        qCDebug(sensitiveCategory) << "Disconnect from account refreshed signal because of no may-refresh dialog";
}

qint64 DialogService::lastMessageTimestamp(const Dialog &dialog)
{
    const std::optional<Message> message = MessageService::instance()->cache().copy(dialog.last_message_id);
    return message ? message->timestamp() : 0;
}

QString DialogService::snippet(const Dialog &dialog)
{
    if (!dialog.draft.isEmpty() && !hasUnreadAt(dialog))
        return dialog.draft;
    return messageSnippet(dialog.last_message_id);
}

QString DialogService::messageSnippet(const QString &messageId)
{
    const std::optional<Message> message = MessageService::instance()->cache().copy(messageId);
    if (!message)
        return QString();
    if (message->state == MessageFailed && message->reason == ReasonCipher && message->direction != 0)
        return tr("[Decryption Failed Message]");
    if (message->isRecall)
        return cutSnippet(recallSnippet(*message));
    const QString text = contentSnippet(*message);
    const bool othersGroupMessage = message->type == MessageTypeGroup && message->direction != 0
                                    && message->realSourceId != m_account;
    const bool tip = message->normalContentType == ContentTip || message->normalContentType == ContentKeptTip;
    if (!othersGroupMessage || tip)
        return text;
    const QString author = ChatGroupService::instance()->memberDisplayName(message->dialogId, message->realSourceId, false);
    return DisplayName::cut(author) + QStringLiteral(": ") + text;
}

QString DialogService::recallSnippet(const Message &message)
{
    if (message.direction == 0 || message.realSourceId == m_account)
        return tr("You have recalled this message");
    switch (message.type) {
    case MessageTypeP2P:
        return tr("%1 has recalled this message")
            .arg(DisplayName::cut(AccountService::instance()->displayName(message.sourceId)));
    case MessageTypeGroup:
        return tr("%1 has recalled this message")
            .arg(DisplayName::cut(
                ChatGroupService::instance()->memberDisplayName(message.targetId, message.sourceId, false)));
    default:
        return QString();
    }
}

QString DialogService::contentSnippet(const Message &message)
{
    const MessageBody &body = message.body;
    switch (message.normalContentType) {
    case ContentText:
    case ContentTip:
    case ContentNotification:
    case ContentKeptTip:
        return cutSnippet(QString::fromUtf8(body.content));
    case ContentImage:
    case ContentImageAlt:
        return tr("[Image]");
    case ContentVoice:
        return tr("[Voice]");
    case ContentVideo:
        return tr("[Video]");
    case ContentWordDocument:
    case ContentPdf:
    case ContentSpreadsheet:
    case ContentPresentation:
    case ContentArchive:
    case ContentTextFile:
    case ContentOtherFile:
    case ContentAudioFile:
        return tr("[File]") + QLatin1Char(':') + body.attachment.shownName();
    case ContentLink:
        return tr("[Link]") + QLatin1Char(':') + body.title;
    case ContentLocation:
        return tr("[Location]");
    case ContentAppShare: {
        const QJsonObject extension = body.extensionObject();
        if (extension.isEmpty())
            return tr("[Share]");
        return QLatin1Char('[') + extension.value(QLatin1String("vmobject_appname")).toString() + QLatin1Char(']')
               + tr("Share from %1").arg(body.originName);
    }
    default:
        qWarning() << "Unknown message type" << message.normalContentType << "to generate snippet";
        return cutSnippet(QString::fromUtf8(body.content));
    }
}

// --- drafts -----------------------------------------------------------------------------

void DialogService::setActiveInput(QTextDocument *document)
{
    // Without a document the draft stays where it is.
    if (m_active.type == DialogTypeNone || !document)
        return;
    qDebug() << "Set active input";
    m_activeInput = document;
    auto it = m_dialogs.find(keyOf(m_active));
    if (it == m_dialogs.end())
        return;
    const QString draft = std::exchange(it->draft, QString());
    if (!draft.isEmpty()) {
        document->setHtml(draftHtml(draft));
        m_db.dialogTable().clearDraft(*it);
    }
    emit dialogUpdated(*it);
}

void DialogService::storeActiveInput(bool cleanup)
{
    qDebug() << "Store active input, cleanup" << cleanup;
    const QString text = documentToPlainText(m_activeInput.data());
    m_activeInput = nullptr;
    if (cleanup || text.trimmed().isEmpty())
        return;
    qDebug() << "Do store active input";
    auto it = m_dialogs.find(keyOf(m_active));
    if (it == m_dialogs.end())
        return;
    it->draft = text;
    m_db.dialogTable().setDraft(*it);
    emit dialogUpdated(*it);
}

// --- clearing and removal ---------------------------------------------------------------

void DialogService::clearDialog(const Dialog &dialog)
{
    Dialog *entry = entryOf(dialog, "Fail to clear messages of dialog");
    if (!entry)
        return;
    if (entry->unreads > 0) {
        entry->unreads = 0;
        entry->first_unread_message.clear();
        m_db.dialogTable().setUnreadsAndFirstUnread(*entry);
    }
    MessageService *messages = MessageService::instance();
    const MessageType type = messageTypeOfDialog(entry->type);
    messages->clearMessages(type, entry->id);
    entry->last_message_id = messages->lastMessageId(type, entry->id);
    emit dialogCleared(*entry);
}

void DialogService::removeDialog(const Dialog &dialog, bool deleteGroup)
{
    const auto it = m_dialogs.find(keyOf(dialog));
    if (it == m_dialogs.end()) {
        qWarning() << "No dialog" << dialog.id << "of type" << dialog.type << "to remove";
        return;
    }
    const Dialog removed = *it;
    m_dialogs.erase(it);
    m_db.dialogTable().remove(removed);
    // A dialog that comes back must not show mentions of messages cleared here.
    m_db.unreadAtTable().removeAll(removed);
    MessageService::instance()->clearMessages(messageTypeOfDialog(removed.type), removed.id);
    if (deleteGroup && removed.type == DialogTypeGroup)
        ChatGroupService::instance()->deleteGroup(removed.id);
    if (removed == m_active)
        deactivateDialog(true);
    emit dialogRemoved(dialog);
}

void DialogService::removeMessage(const Dialog &dialog, const QString &messageId)
{
    Dialog *entry = entryOf(dialog, "Fail to remove message of dialog");
    if (!entry)
        return;
    MessageService *messages = MessageService::instance();
    messages->removeMessage(messageId);
    entry->last_message_id = messages->lastMessageId(messageTypeOfDialog(entry->type), entry->id);
    emit dialogUpdated(*entry);
}

void DialogService::confirmRemoveDialog(const Dialog &dialog)
{
    const Dialog *entry = entryOf(dialog, "No dialog", "found");
    if (entry && *entry == m_active)
        emit dialogRemovedConfirm(*entry);
}

bool DialogService::isDialogVisible(const Dialog &dialog)
{
    return dialog.type != DialogTypeGroup || ChatGroupService::instance()->isGroupActive(dialog.id);
}

// --- group and friend events ------------------------------------------------------------

void DialogService::onGroupJoin(int64_t groupId)
{
    qDebug() << "Group" << groupId << "join";
    const auto it = m_dialogs.constFind(keyOf(DialogTypeGroup, groupId));
    if (it == m_dialogs.constEnd()) {
        qDebug() << "No dialog" << groupId << "of type" << DialogTypeGroup << "found";
        return;
    }
    if (*it == m_active)
        emit dialogRejoinConfirm(*it);
}

void DialogService::onGroupLeft(int64_t groupId)
{
    qDebug() << "Group" << groupId << "left";
    auto it = m_dialogs.find(keyOf(DialogTypeGroup, groupId));
    if (it == m_dialogs.end()) {
        qDebug() << "No dialog" << groupId << "of type" << DialogTypeGroup << "to left";
        return;
    }
    if (*it == m_active)
        emit dialogRemovedConfirm(*it);
    // Stored too: the stored counts make the total unread count, and the messages they
    // counted are going.
    it->unreads = 0;
    it->first_unread_message.clear();
    m_db.dialogTable().setUnreadsAndFirstUnread(*it);
    m_db.unreadAtTable().removeAll(*it);
    MessageService::instance()->clearMessagesKeepLast(MessageTypeGroup, groupId);
    emit dialogUpdated(*it);
}

void DialogService::onGroupQuitted(int64_t groupId)
{
    qDebug() << "Group" << groupId << "quitted";
    removeDialog(keyDialog(DialogTypeGroup, groupId), false);
}

void DialogService::onFriendDelete(int64_t accountId)
{
    removeDialog(keyDialog(DialogTypeP2P, accountId), false);
}

void DialogService::onDialogJumped(int64_t groupId)
{
    const Dialog key = keyDialog(DialogTypeGroup, groupId);
    if (!m_dialogs.contains(keyOf(key))) {
        qWarning() << "No dialog" << groupId << "of type" << DialogTypeGroup << "to jumped";
        addDialog(DialogTypeGroup, groupId);
    }
    emit dialogJumpActivated(key);
}

// --- pin and do-not-disturb -------------------------------------------------------------

QString DialogService::configItemName(ConfigKind kind, const Dialog &dialog)
{
    const QString suffix = sessionSuffix(dialog);
    return suffix.isEmpty() ? QString() : kindName(kind) + QLatin1Char(':') + suffix;
}

bool DialogService::ConfigItem::names(const Dialog &dialog) const
{
    return dialog.type == type && (anyId || dialog.id == id);
}

std::optional<DialogService::ConfigItem> DialogService::readConfigItem(const QString &name) const
{
    static const QRegularExpression form(QStringLiteral("^(Top|Disturb):(1|2|10):(-?[0-9]{1,19})$"));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    ConfigItem item;
    item.id = match.captured(3).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    item.kind = match.captured(1) == QLatin1String("Top") ? ConfigKind::Top : ConfigKind::Disturb;
    const QString session = match.captured(2);
    if (session == QLatin1String("2")) {
        item.type = item.id == m_account ? DialogTypeSelf : DialogTypeP2P;
    } else if (session == QLatin1String("1")) {
        item.type = DialogTypeGroup;
    } else {
        // This client writes every notification dialog's items with id -1.
        item.type = DialogTypeNotification;
        item.anyId = true;
    }
    return item;
}

void DialogService::setTop(const Dialog &dialog, bool top)
{
    recordLocalChange(ConfigKind::Top, dialog);
    applyTop(dialog, top);
}

void DialogService::setSilent(const Dialog &dialog, bool silent)
{
    recordLocalChange(ConfigKind::Disturb, dialog);
    applySilent(dialog, silent);
}

void DialogService::recordLocalChange(ConfigKind kind, const Dialog &dialog)
{
    m_localChangeAt.insert({keyOf(dialog), int(kind)}, ++m_localChanges);
}

void DialogService::applyTop(const Dialog &dialog, bool top)
{
    Dialog *entry = entryOf(dialog, "Fail to find dialog", "to set top flag");
    if (!entry)
        return;
    qint64 touch = 0;
    if (top) {
        touch = now();
    } else if (const std::optional<Message> last = lastMessage(*entry)) {
        touch = last->timestamp();
    }
    entry->touch_timestamp = touch;
    entry->top = top;
    m_db.beginTransaction();
    m_db.dialogTable().setTouchTimestamp(*entry);
    m_db.dialogTable().setTop(*entry);
    m_db.endTransaction(true);
    emit dialogUpdated(*entry);
}

void DialogService::applySilent(const Dialog &dialog, bool silent)
{
    Dialog *entry = entryOf(dialog, "Fail to find dialog", "to set silent flag");
    if (!entry)
        return;
    entry->silent = silent;
    m_db.dialogTable().setSilent(*entry);
    emit dialogUpdated(*entry);
}

void DialogService::applyFetched(ConfigKind kind, const Dialog &dialog, bool on, quint64 issued)
{
    // A reply may come after the user changed the flag here; the server was asked before,
    // so its value is older than the user's.
    if (m_localChangeAt.value({keyOf(dialog), int(kind)}, 0) > issued) {
        qDebug() << "Keep a local pin or silence over an older fetched value";
        return;
    }
    if (kind == ConfigKind::Top)
        applyTop(dialog, on);
    else
        applySilent(dialog, on);
}

void DialogService::sendConfig(const QString &name, bool on)
{
    if (!on) {
        HttpRequest request(ApiAccountConfig, configItemUrl(name));
        request.send(HttpPayload(), warnConfigError, warnConfigError, nullptr, httpDeleteMethod);
        return;
    }
    const QJsonDocument body(QJsonArray{QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), QStringLiteral("1")}}});
    qCDebug(sensitiveCategory).noquote() << "sendConfig: " << body.toJson(QJsonDocument::Indented);
    HttpRequest request(ServerInfo::instance().imUrl(), ApiAccountConfig);
    request.send(HttpPayload(HttpPayload::Json, body.toJson(QJsonDocument::Compact)), warnConfigError, warnConfigError,
                 nullptr, httpPostMethod);
}

void DialogService::applyInSignIn(quint64 signIn, std::function<void()> apply)
{
    QMetaObject::invokeMethod(
        this,
        [this, signIn, apply = std::move(apply)] {
            if (signIn != m_signIn) {
                qDebug() << "Drop a settings reply of an earlier sign-in";
                return;
            }
            apply();
        },
        Qt::QueuedConnection);
}

void DialogService::requestConfigItem(const QString &name, std::function<void(bool, quint64)> onFound)
{
    const quint64 signIn = m_signIn;
    const quint64 issued = m_localChanges;
    HttpRequest request(ApiAccountConfig, configItemUrl(name));
    request.get(
        [this, signIn, issued, onFound = std::move(onFound)](const HttpApiResult &result) {
            if (!configReplyUsable(result, "UPDATE_CONFIG"))
                return;
            qCDebug(sensitiveCategory) << "message: " << result.payload.data;
            const std::optional<QJsonObject> item = configObjectOf(result.payload.data);
            if (!item) {
                qWarning() << "Config item reply is not a JSON object; flag kept";
                return;
            }
            const bool found = !item->isEmpty();
            applyInSignIn(signIn, [onFound, found, issued] { onFound(found, issued); });
        },
        warnConfigError);
}

void DialogService::syncConfig(const Dialog &dialog)
{
    qCDebug(sensitiveCategory) << "syncConfig" << dialog.type << dialog.id;
    const Dialog key = keyDialog(dialog.type, dialog.id);
    const QString suffix = sessionSuffix(dialog);
    for (const ConfigKind kind : {ConfigKind::Top, ConfigKind::Disturb}) {
        requestConfigItem(kindName(kind) + QLatin1Char(':') + suffix, [this, kind, key](bool found, quint64 issued) {
            // An item that is not there leaves the flag as it is.
            if (found)
                applyFetched(kind, key, true, issued);
        });
    }
}

void DialogService::requestAllConfigs()
{
    const quint64 signIn = m_signIn;
    const quint64 issued = m_localChanges;
    HttpRequest request(ServerInfo::instance().imUrl(), ApiAccountConfigAll);
    request.get(
        [this, signIn, issued](const HttpApiResult &result) {
            if (!configReplyUsable(result, "DOWNLOAD_ALL_CONFIGS"))
                return;
            qCDebug(sensitiveCategory) << "message: " << result.payload.data;
            const QJsonDocument document = QJsonDocument::fromJson(result.payload.data);
            // Anything but an array would read as "no items" and switch every flag off.
            if (!document.isArray()) {
                qWarning() << "Config list reply is not a JSON array; pins and silences kept";
                return;
            }
            const QJsonArray items = document.array();
            applyInSignIn(signIn, [this, items, issued] { applyAllConfigs(items, issued); });
        },
        [](const HttpApiResult &result) { configReplyUsable(result, "DOWNLOAD_ALL_CONFIGS"); });
}

void DialogService::applyAllConfigs(const QJsonArray &items, quint64 issued)
{
    QList<ConfigItem> pinned;
    QList<ConfigItem> silenced;
    for (const QJsonValue &value : items) {
        const QString name = value.toObject().value(QLatin1String("name")).toString();
        qCDebug(sensitiveCategory) << "configItem: " << name;
        if (const std::optional<ConfigItem> item = readConfigItem(name))
            (item->kind == ConfigKind::Top ? pinned : silenced).append(*item);
    }
    const auto named = [](const QList<ConfigItem> &list, const Dialog &dialog) {
        return std::any_of(list.begin(), list.end(), [&dialog](const ConfigItem &item) { return item.names(dialog); });
    };
    const QList<Dialog> current = m_dialogs.values();
    for (const Dialog &dialog : current) {
        const bool top = named(pinned, dialog);
        if (top != dialog.top)
            applyFetched(ConfigKind::Top, dialog, top, issued);
        const bool silent = named(silenced, dialog);
        if (silent != dialog.silent)
            applyFetched(ConfigKind::Disturb, dialog, silent, issued);
    }
}

void DialogService::applyConfigItem(const QString &name, bool on, quint64 issued)
{
    const std::optional<ConfigItem> item = readConfigItem(name);
    if (!item)
        return;
    QList<Dialog> targets;
    for (const Dialog &dialog : qAsConst(m_dialogs)) {
        if (item->names(dialog))
            targets.append(dialog);
    }
    if (targets.isEmpty())
        targets.append(keyDialog(item->type, item->id)); // the setter's warning
    for (const Dialog &dialog : qAsConst(targets))
        applyFetched(item->kind, dialog, on, issued);
}

void DialogService::onConfigSync(QByteArray array)
{
    proto::ConfigSync sync;
    if (!sync.ParseFromArray(array.constData(), array.size())) {
        qWarning() << "config sync protobuf parser error.";
        return;
    }
    const QString name = QString::fromStdString(sync.name());
    if (!readConfigItem(name)) {
        qWarning() << "Config sync dropped: not a config item name";
        qCDebug(sensitiveCategory) << "Config sync dropped:" << name;
        return;
    }
    requestConfigItem(name, [this, name](bool on, quint64 issued) { applyConfigItem(name, on, issued); });
}

} // namespace velmora
