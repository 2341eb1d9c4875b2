#include "models/DialogModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "media/EmojiTable.h"
#include "media/MediaPlayerService.h"
#include "media/TextFormat.h"
#include "models/GifFlagCache.h"
#include "models/SendFilesModel.h"
#include "util/WallClock.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

// An enterprise notification carried as a command.
constexpr qint32 kContentNotificationCommand = 103;

const QString kMentionFormat = QStringLiteral("<font color=\"#FF5722\">%1</font> ");

// Every match of pattern replaced by the literal text (no back references).
QString replaceAll(const QString &text, const QRegularExpression &pattern, const QString &literal)
{
    QString out;
    int from = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += text.midRef(from, match.capturedStart() - from);
        out += literal;
        from = match.capturedEnd();
    }
    out += text.midRef(from);
    return out;
}

// The pattern's matches replaced by the highlight of its first match's first capture.
QString highlightAll(const QString &text, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch first = pattern.match(text);
    if (!first.hasMatch())
        return text;
    return replaceAll(text, pattern, kMentionFormat.arg(first.captured(1)));
}

bool isReadable(const Message &message)
{
    return message.state == MessageSent || message.state == MessageDecrypted;
}

bool isImage(const Message &message)
{
    return message.normalContentType == ContentImage || message.normalContentType == ContentImageAlt;
}

// The attachment file is where it rests, so it should exist.
bool isAtRest(AttachmentState state)
{
    return state == AttachmentNone || state == AttachmentUploaded || state == AttachmentDecrypted
           || state == AttachmentForwarded;
}

// A page never holds messages that are not decrypted yet, nor control messages.
bool canBeRow(const Message &message)
{
    return message.normalContentType != ContentNone && message.state != MessageRecvd
           && message.state != MessageDecrypting;
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// A string or number of a JSON document as text.
QString jsonText(const QJsonValue &value)
{
    return value.toVariant().toString();
}

} // namespace

DialogModel::DialogModel(DialogService *dialogService, MessageService *messageService, SendFilesModel *sendFilesModel,
                         QObject *parent)
    : QAbstractListModel(parent)
    , m_dialogService(dialogService)
    , m_messageService(messageService)
    , m_sendFilesModel(sendFilesModel)
    , m_player(MediaPlayerService::instance())
{
    Dialog::registerMetaType();
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<QVector<QString>>("QVector<QString>");

    connect(m_dialogService, &DialogService::dialogActivated, this, &DialogModel::onDialogActivated);
    connect(m_dialogService, &DialogService::dialogDeactivated, this, &DialogModel::onDialogDeactivated);
    connect(m_dialogService, &DialogService::dialogUpdated, this, &DialogModel::onDialogUpdated);
    connect(m_dialogService, &DialogService::dialogCleared, this, &DialogModel::onDialogCleared);
    connect(m_dialogService, &DialogService::dialogRemoved, this, &DialogModel::onDialogRemoved);
    connect(m_dialogService, &DialogService::dialogRemovedConfirm, this, &DialogModel::onDialogRemovedConfirm);
    connect(m_dialogService, &DialogService::dialogRejoinConfirm, this, &DialogModel::onDialogRejoinConfirm);
    // Group portraits come with the portrait service's group portraits (onGroupPortraitUpdated).
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &DialogModel::onPersonalPortraitUpdated);
    connect(ChatGroupService::instance(), &ChatGroupService::groupUpdated, this, &DialogModel::onGroupUpdated);
    connect(AccountService::instance(), &AccountService::updateFriend, this, &DialogModel::onFriendUpdated);
    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::accountLogin, this, &DialogModel::onAccountLogin);
    connect(app, &AppSignals::appLogout, this, &DialogModel::onAppLogout);
    connect(app, &AppSignals::dateChanged, this, &DialogModel::onDateChanged);
    MessageSigSlots *bus = MessageSigSlots::instance();
    connect(bus, &MessageSigSlots::messageUpdated, this, &DialogModel::onMessageUpdated);
    connect(bus, &MessageSigSlots::messageReady, this, &DialogModel::onMessageReady);
    if (m_sendFilesModel) {
        connect(m_sendFilesModel, &SendFilesModel::sendFiles, this,
                qOverload<const QList<QString> &, MessagePermission, bool>(&DialogModel::onSendFiles));
    }
    connect(m_player, &MediaPlayerService::voiceStateChanged, this, &DialogModel::onPlayerStateChanged);
    connect(m_player, &MediaPlayerService::voiceIndexChanged, this, &DialogModel::onPlayerIndexChanged);
}

DialogModel::~DialogModel()
{
    deactivate();
}

// --- rows -------------------------------------------------------------------------------

QHash<int, QByteArray> DialogModel::roleNames() const
{
    return {{MessageRole, QByteArrayLiteral("message")}};
}

int DialogModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !isOpen())
        return 0;
    return m_messageTotal;
}

QVariant DialogModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (!isOpen() || row < 0)
        return QVariant();
    // Before loading: a read of another role must not load pages.
    if (role != MessageRole) {
        qWarning() << "Unknown role" << role;
        return QVariant();
    }
    while (row >= m_messageIds.size()) {
        if (!loadMore(std::max(row - int(m_messageIds.size()), kPageSize))) {
            qWarning() << "Index" << row << "out of range" << m_messageIds.size();
            return QVariant();
        }
    }
    const std::optional<Message> message = fetch(m_messageIds.at(row));
    if (!message)
        return QVariant();
    return messageJson(*message, continuation(row, *message));
}

std::optional<Message> DialogModel::fetch(const QString &id) const
{
    std::optional<Message> message = id.isEmpty() ? std::nullopt : m_messageService->cache().copy(id);
    if (!message)
        qCWarning(sensitiveCategory) << "Fail to fetch message" << id;
    return message;
}

bool DialogModel::loadMore(int n) const
{
    const QString anchor = m_messageIds.isEmpty() ? QString() : m_messageIds.last();
    const std::vector<QString> page = m_messageService->messagePage(
        DialogService::messageTypeOfDialog(m_activeDialog.type), m_activeDialog.id, n + 1, anchor);
    MessageCache &cache = m_messageService->cache();
    int fetched = 0;
    bool added = false;
    for (const QString &id : page) {
        int64_t time = 0;
        bool needReceipt = false;
        const bool found = cache.change(id, [&](Message &message) {
            message.unread = false;
            time = message.timestamp();
            needReceipt = message.needReceipt;
        });
        if (!found) {
            qCWarning(sensitiveCategory) << "Fail to fetch message" << id;
            continue;
        }
        if (++fetched == n + 1) {
            // Not a row yet: it only tells whether the oldest row needs a time heading.
            m_olderTimestamp = time;
            break;
        }
        if (m_shownIds.contains(id)) {
            qCDebug(sensitiveCategory) << "Duplicate message" << id << "in dialog model";
            continue;
        }
        m_messageIds.append(id);
        m_shownIds.insert(id);
        if (needReceipt)
            MessageSigSlots::instance()->sendReceipt(id);
        added = true;
    }
    if (fetched < n + 1)
        m_olderTimestamp = 0;
    return added;
}

bool DialogModel::continuation(int row, const Message &message) const
{
    if (message.normalContentType == ContentNotification)
        return false;
    if (message.normalContentType == ContentKeptTip)
        return true;
    int64_t olderTime = m_olderTimestamp;
    if (row + 1 < m_messageIds.size()) {
        if (const std::optional<Message> older = fetch(m_messageIds.at(row + 1))) {
            if (older->normalContentType == ContentKeptTip)
                return false;
            olderTime = older->timestamp();
        }
    }
    return qAbs(message.timestamp() - olderTime) < kHeadingGapMs;
}

bool DialogModel::isOfActiveDialog(const Message &message, bool compareType) const
{
    if (!isOpen() || message.dialogId != m_activeDialog.id)
        return false;
    return !compareType || m_dialogService->dialogTypeOfMessage(message.type, message.dialogId) == m_activeDialog.type;
}

// --- the row's JSON ---------------------------------------------------------------------

QString DialogModel::messageJson(const Message &message, bool continuation) const
{
    QJsonObject json = message.toJson();
    if (!isReadable(message))
        json[QLatin1String("content")] = QString();
    json[QLatin1String("directionByAccount")] = message.effectiveDirection(m_accountId);
    json[QLatin1String("author")] = authorName(message);
    if (!continuation)
        json[QLatin1String("timestampStr")] = formatMessageTime(message.timestamp());
    json[QLatin1String("avatar")] = PortraitService::instance()->personalPortrait(message.realSourceId);
    json[QLatin1String("hasAttachment")] = message.hasFile() && !message.isRecall;
    json[QLatin1String("hasThumb")] = message.hasThumbnail() && !message.isRecall;
    json[QLatin1String("isFirstUnreadMessage")] = message.messageId == m_firstUnreadId;

    QJsonObject attachment = json.value(QLatin1String("attachment")).toObject();
    if (attachment.isEmpty()) {
        writeText(message, json);
    } else {
        amendAttachment(message, attachment);
        json[QLatin1String("attachment")] = attachment;
    }
    json[QLatin1String("recallEdit")] = false;
    if (message.isRecall)
        writeRecall(message, json);
    if (message.normalContentType == ContentAppShare) {
        const QJsonObject share = message.body.extensionObject();
        if (!share.isEmpty())
            json[QLatin1String("appShare")] = share;
    }
    if (message.type == MessageTypeNotification)
        writeNotification(message, json);
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QString DialogModel::authorName(const Message &message) const
{
    switch (m_activeDialog.type) {
    case DialogTypeSelf:
    case DialogTypeP2P:
        return AccountService::instance()->displayName(message.realSourceId);
    case DialogTypeGroup:
        return ChatGroupService::instance()->memberDisplayName(m_activeDialog.id, message.realSourceId, false);
    default:
        return QString();
    }
}

void DialogModel::writeText(const Message &message, QJsonObject &json) const
{
    const QString escaped = QString::fromUtf8(message.body.content).toHtmlEscaped();
    json[QLatin1String("rawText")] = escaped;
    QString text = escaped;
    text.remove(QChar(0xFFFC));
    text.replace(QChar('\n'), QChar(QChar::ParagraphSeparator));
    text.replace(QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator));
    json[QLatin1String("text")] = EmojiTable::instance()->toRichText(highlightMentions(text, m_accountId));
}

void DialogModel::amendAttachment(const Message &message, QJsonObject &json) const
{
    const MessageAttachment &attachment = message.body.attachment;
    const bool image = isImage(message);
    if (message.hasFile() && !message.isRecall) {
        json[QLatin1String("progress")] = attachment.progress;
        json[QLatin1String("playing")] = attachment.playing;
        const bool atRest = isAtRest(attachment.state);
        const QString path = atRest ? attachment.localFilePath(m_accountId) : QString();
        const QFileInfo file(path);
        if (!path.isEmpty() && file.exists()) {
            json[QLatin1String("path")] = fileUrl(path);
            json[QLatin1String("length")] = formatFileSize(file.size());
            if (image)
                json[QLatin1String("isGif")] = GifFlagCache::instance().isGif(path);
        } else {
            if (atRest)
                qCWarning(sensitiveCategory) << "Attachment" << path << "of message" << message.messageId << "not exist";
            json[QLatin1String("path")] = QString();
            json[QLatin1String("length")] = QString();
            if (image)
                json[QLatin1String("isGif")] = false;
        }
    }
    if (message.hasThumbnail() && !message.isRecall) {
        const QString thumb = isReadable(message) ? attachment.thumbPath(m_accountId) : QString();
        const bool exists = !thumb.isEmpty() && QFileInfo::exists(thumb);
        json[QLatin1String("thumbPath")] = exists ? fileUrl(thumb) : QString();
        if (image)
            json[QLatin1String("thumbGif")] = exists && GifFlagCache::instance().isGif(thumb);
    }
}

void DialogModel::writeRecall(const Message &message, QJsonObject &json) const
{
    const bool byUser = message.direction == 0 || (message.direction == 1 && message.realSourceId == m_accountId);
    if (byUser) {
        const int64_t since = WallClock::now().toMSecsSinceEpoch()
                              - (message.direction == 0 ? message.localReplyTimestamp : message.timestamp());
        json[QLatin1String("recallEdit")] = message.normalContentType == ContentText && since < kRecallEditMs;
        json[QLatin1String("text")] = tr("You have recalled this message");
        return;
    }
    QString name;
    if (message.type == MessageTypeP2P)
        name = AccountService::instance()->displayName(message.sourceId);
    else if (message.type == MessageTypeGroup)
        name = ChatGroupService::instance()->memberDisplayName(message.targetId, message.sourceId, false);
    else
        return;
    json[QLatin1String("text")] = tr("%1 has recalled this message").arg(name);
}

void DialogModel::writeNotification(const Message &message, QJsonObject &json) const
{
    const QJsonObject root = QJsonDocument::fromJson(message.reserved.toUtf8()).object();
    QJsonObject payload;
    if (message.normalContentType == ContentNotification) {
        const QJsonObject content = root.value(QLatin1String("content")).toObject();
        payload = content.value(QLatin1String("msgContent")).toObject();
        json[QLatin1String("type")] = jsonText(content.value(QLatin1String("msgType")));
    } else if (message.normalContentType == kContentNotificationCommand) {
        const QJsonObject command =
            root.value(QLatin1String("message")).toObject().value(QLatin1String("cmd")).toObject();
        payload = command.value(QLatin1String("msgContent")).toObject();
        json[QLatin1String("type")] = jsonText(command.value(QLatin1String("msgType")));
    }
    const QString icon = jsonText(payload.value(QLatin1String("iconUri")));
    const QString title = jsonText(payload.value(QLatin1String("title")));
    const qint64 enterprise = payload.value(QLatin1String("enterpriseId")).toVariant().toLongLong();
    // The display values go to the top level and, for the notification card, into the payload.
    const QJsonObject shown{
        {QLatin1String("iconUrl"), icon.isEmpty() ? QStringLiteral("qrc:/vm_logo.png") : icon},
        {QLatin1String("title"), title.isEmpty() ? tr("Velmora") : title},
        {QLatin1String("enterpriseName"), AddressBookService::instance()->enterpriseName(enterprise)},
        {QLatin1String("subject"), jsonText(payload.value(QLatin1String("subject")))},
        {QLatin1String("content"), jsonText(payload.value(QLatin1String("content")))},
        {QLatin1String("type"), json.value(QLatin1String("type"))},
    };
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        json[it.key()] = it.value();
        payload[it.key()] = it.value();
    }
    json[QLatin1String("notification")] = payload;
}

QString DialogModel::highlightMentions(const QString &text, int64_t account)
{
    QString out = highlightAll(text, QRegularExpression(Message::mentionPattern(account)));
    out = highlightAll(out, QRegularExpression(Message::mentionAllPattern()));
    return replaceAll(out, QRegularExpression(Message::mentionIdPattern(-1)), QStringLiteral(" "));
}

// --- header data ------------------------------------------------------------------------

QString DialogModel::activeName() const
{
    if (!isOpen())
        return QString();
    const QString name = m_dialogService->dialogName(m_activeDialog);
    return name.isEmpty() ? QString::number(m_activeDialog.id) : name;
}

QString DialogModel::activeAvatar() const
{
    qCDebug(sensitiveCategory) << "active avatar:" << m_activeAvatar;
    return m_activeAvatar;
}

bool DialogModel::activeEnterpriseGroup() const
{
    return isOpen() && m_activeDialog.type == DialogTypeGroup
           && ChatGroupService::instance()->groupType(m_activeDialog.id) == 1;
}

QString DialogModel::unreadAtName() const
{
    if (!isOpen() || m_unreadAts.isEmpty())
        return QString();
    const UnreadAt &newest = m_unreadAts.first();
    switch (m_activeDialog.type) {
    case DialogTypeP2P:
        return AddressBookService::instance()->staffName(newest.author_id, -1);
    case DialogTypeGroup:
        return ChatGroupService::instance()->memberDisplayName(newest.dialog_id, newest.author_id, false);
    default:
        return QString();
    }
}

QString DialogModel::dialogPortrait(const Dialog &dialog) const
{
    // Until the portrait service draws every kind of conversation, only a peer's portrait.
    return dialog.type == DialogTypeP2P ? PortraitService::instance()->personalPortrait(dialog.id) : QString();
}

// --- unread mentions --------------------------------------------------------------------

void DialogModel::clearUnreadAt()
{
    m_unreadAts.clear();
    emit unreadAtChanged();
}

int DialogModel::takeNextUnreadAt()
{
    if (m_unreadAts.isEmpty())
        return -1;
    const UnreadAt entry = m_unreadAts.takeFirst();
    emit unreadAtChanged();
    return locate(entry.msg_id);
}

int DialogModel::locateFirstUnreadMessage()
{
    m_activeUnreads = 0;
    emit activeDialogChanged();
    return locate(m_firstUnreadId);
}

int DialogModel::locate(const QString &id)
{
    // Only a row of this conversation can be reached; anything else would load every page.
    if (!isOpen() || id.isEmpty())
        return -1;
    const std::optional<Message> wanted = fetch(id);
    if (!wanted || !canBeRow(*wanted) || !isOfActiveDialog(*wanted, true))
        return -1;
    int row = 0;
    for (;;) {
        for (; row < m_messageIds.size(); ++row) {
            if (m_messageIds.at(row) == id)
                return row;
        }
        if (!loadMore(kPageSize))
            return -1;
    }
}

void DialogModel::mergeUnreadAts(const QList<UnreadAt> &fresh)
{
    QList<UnreadAt> merged;
    for (const UnreadAt &entry : fresh) {
        const auto known = std::find_if(m_unreadAts.cbegin(), m_unreadAts.cend(),
                                        [&](const UnreadAt &kept) { return kept.msg_id == entry.msg_id; });
        if (known == m_unreadAts.cend())
            merged.append(entry);
    }
    m_unreadAts = merged + m_unreadAts;
}

// --- conversation events ----------------------------------------------------------------

void DialogModel::onAccountLogin(int64_t account)
{
    m_accountId = account;
}

void DialogModel::onAppLogout()
{
    deactivate();
    m_messageIds.clear();
    m_shownIds.clear();
    m_accountId = -1;
}

void DialogModel::onDialogActivated(Dialog dialog)
{
    // The rows of another conversation: views must read everything again.
    beginResetModel();
    m_activeDialog = dialog;
    m_activeUnreads = dialog.unreads;
    m_firstUnreadId = dialog.first_unread_message;
    m_activeAvatar = dialogPortrait(dialog);
    emit activeDialogChanged();

    m_unreadAts = m_dialogService->unreadAts(dialog);
    qDebug() << "Unread at:" << m_unreadAts.size();
    emit unreadAtChanged();

    m_messageIds.clear();
    m_shownIds.clear();
    m_olderTimestamp = 0;
    const MessageType type = DialogService::messageTypeOfDialog(dialog.type);
    m_messageTotal = m_messageService->cache().messageCount(type, dialog.id);
    MessageSigSlots::instance()->activateMessages(type, dialog.id);
    endResetModel();
}

void DialogModel::onDialogDeactivated()
{
    deactivate();
}

void DialogModel::deactivate()
{
    if (!isOpen())
        return;
    qCDebug(sensitiveCategory) << "Deactivate dialog" << m_activeDialog.type << m_activeDialog.id;
    m_player->stopVoice();
    beginResetModel();
    m_activeDialog.type = DialogTypeNone;
    m_activeDialog.id = -1;
    m_unreadAts.clear();
    m_activeAvatar.clear();
    m_messageTotal = 0;
    endResetModel();
    emit dialogDeactivated();
}

void DialogModel::onDialogUpdated(Dialog dialog)
{
    if (!isActive(dialog))
        return;
    m_activeDialog = dialog;
    // Fetching consumes the stored mentions: the ones the list already holds stay.
    mergeUnreadAts(m_dialogService->unreadAts(dialog));
    emit unreadAtChanged();
    qDebug() << "Unread at updated:" << m_unreadAts.size();
}

void DialogModel::onDialogCleared(Dialog dialog)
{
    if (!isActive(dialog))
        return;
    qCDebug(sensitiveCategory) << "Dialog" << dialog.id << "of type" << dialog.type << "cleared";
    m_unreadAts.clear();
    emit unreadAtChanged();
    beginResetModel();
    m_messageTotal = m_messageService->cache().messageCount(DialogService::messageTypeOfDialog(dialog.type), dialog.id);
    m_messageIds.clear();
    m_shownIds.clear();
    loadMore(kPageSize);
    endResetModel();
}

void DialogModel::onDialogRemoved(Dialog dialog)
{
    qCDebug(sensitiveCategory) << "Dialog" << dialog.id << dialog.type << "removed";
    if (isActive(dialog))
        deactivate();
}

void DialogModel::onDialogRemovedConfirm(Dialog dialog)
{
    if (!isActive(dialog))
        return;
    qCDebug(sensitiveCategory) << "Emit group removed confirm signal for group" << dialog.id;
    emit groupRemovedConfirm(dialog);
}

void DialogModel::onDialogRejoinConfirm(Dialog dialog)
{
    if (!isActive(dialog))
        return;
    qCDebug(sensitiveCategory) << "Emit group rejoin confirm signal for group" << dialog.id;
    emit groupRejoinConfirm(dialog);
}

void DialogModel::onDateChanged()
{
    if (m_accountId == -1)
        return;
    // Time headings follow the new day.
    beginResetModel();
    endResetModel();
}

// --- message events ---------------------------------------------------------------------

void DialogModel::onMessageReady(const QVector<QString> &ids)
{
    QVector<QString> accepted;
    QSet<QString> batch;
    for (const QString &id : ids) {
        qCDebug(sensitiveCategory) << "Message" << id << "ready";
        const std::optional<Message> message = fetch(id);
        if (!message)
            continue;
        if (!isOfActiveDialog(*message, true)) {
            qCDebug(sensitiveCategory) << "Active dialog is" << m_activeDialog.type << m_activeDialog.id
                                       << ", ignore message" << id << "of dialog" << message->dialogId;
            continue;
        }
        if (m_shownIds.contains(id) || batch.contains(id)) {
            qCDebug(sensitiveCategory) << "Duplicate message" << id << "in dialog model";
            continue;
        }
        if (message->needReceipt)
            MessageSigSlots::instance()->sendReceipt(id);
        batch.insert(id);
        accepted.append(id);
    }
    if (accepted.isEmpty())
        return;
    emit newMsgReceived();
    // The count changes between begin and end, as item views require.
    beginInsertRows(QModelIndex(), 0, accepted.size() - 1);
    m_messageTotal += accepted.size();
    for (const QString &id : qAsConst(accepted)) {
        m_messageIds.prepend(id);
        m_shownIds.insert(id);
    }
    endInsertRows();
}

void DialogModel::onMessageUpdated(const QVector<QString> &ids)
{
    QSet<QString> changed;
    for (const QString &id : ids) {
        const std::optional<Message> message = fetch(id);
        if (!message)
            continue;
        qCDebug(sensitiveCategory) << "Message" << id << "update: state" << message->stateName()
                                   << ", attachment state" << message->body.attachment.stateName() << ", recalled"
                                   << message->isRecall;
        if (!isOfActiveDialog(*message, false)) {
            qCDebug(sensitiveCategory) << "Active dialog is" << m_activeDialog.type << m_activeDialog.id
                                       << ", ignore message" << id << "update of dialog" << message->dialogId;
            continue;
        }
        if (message->isRecall)
            forgetRecalled(id);
        changed.insert(id);
    }
    refreshRows([&](const QString &id) { return changed.contains(id); }, changed.size());
}

void DialogModel::forgetRecalled(const QString &id)
{
    if (m_playingIndex >= 0 && m_voicePlaylist.indexOf(id) == m_playingIndex) {
        qDebug() << "Stop player at index" << m_playingIndex;
        m_player->stopVoice();
    }
    const auto entry = std::find_if(m_unreadAts.begin(), m_unreadAts.end(),
                                    [&](const UnreadAt &unreadAt) { return unreadAt.msg_id == id; });
    if (entry == m_unreadAts.end())
        return;
    m_unreadAts.erase(entry);
    emit unreadAtChanged();
}

void DialogModel::refreshRows(const std::function<bool(const QString &)> &wanted, int limit)
{
    // Only rows the views know of; a page may have loaded a message counted after opening.
    const int rows = std::min(int(m_messageIds.size()), rowCount());
    int refreshed = 0;
    for (int row = 0; row < rows && refreshed < limit; ++row) {
        if (!wanted(m_messageIds.at(row)))
            continue;
        qCDebug(sensitiveCategory) << "refresh index=" << row;
        emit dataChanged(index(row), index(row));
        ++refreshed;
    }
}

// --- portraits, groups and friends -----------------------------------------------------

void DialogModel::onPersonalPortraitUpdated(int64_t id)
{
    if (isOpen() && m_activeDialog.id == id) {
        m_activeAvatar = dialogPortrait(m_activeDialog);
        emit activeDialogChanged();
    }
    refreshRows(
        [&](const QString &messageId) {
            const std::optional<Message> message = fetch(messageId);
            return message && message->realSourceId == id;
        },
        std::numeric_limits<int>::max());
}

void DialogModel::onGroupPortraitUpdated(int64_t id)
{
    qCDebug(sensitiveCategory) << "onGroupPortraitUpdated:" << id;
    if (!isOpen() || m_activeDialog.type != DialogTypeGroup || m_activeDialog.id != id)
        return;
    m_activeAvatar = dialogPortrait(m_activeDialog);
    emit activeDialogChanged();
    qCDebug(sensitiveCategory) << "emit activeDialogChanged():" << id;
}

void DialogModel::onGroupUpdated(int64_t id)
{
    qCDebug(sensitiveCategory) << "Group" << id << "updated";
    if (isOpen() && m_activeDialog.type == DialogTypeGroup && m_activeDialog.id == id)
        emit activeDialogChanged();
}

void DialogModel::onFriendUpdated(int64_t id)
{
    qCDebug(sensitiveCategory) << "Friend" << id << "updated";
    if (isOpen() && m_activeDialog.type == DialogTypeP2P && m_activeDialog.id == id)
        emit activeDialogChanged();
}

// --- actions that come with the message actions and voice playback ----------------------

void DialogModel::markTop(bool) {}
void DialogModel::markNoDisturb(bool) {}
void DialogModel::clearDialog() {}
void DialogModel::removeDialog(Dialog) {}
void DialogModel::sendDocument(QQuickTextDocument *, int) {}
void DialogModel::sendFile(QUrl, int) {}
void DialogModel::chooseFiles(QList<QUrl>) {}
void DialogModel::forwardMessage(QString, QVariantList, QVariantList) {}
void DialogModel::playMessage(int) {}
void DialogModel::copyMessage(QString) {}
void DialogModel::retryMessage(int) {}
void DialogModel::removeMessage(int) {}
void DialogModel::saveAsMessage(int) {}
void DialogModel::recallMessage(int) {}
void DialogModel::openWebpage(QString) {}
void DialogModel::stopPlayer() {}
bool DialogModel::canRecall(int)
{
    return false;
}
void DialogModel::uiActivated(int, qint64, QQuickTextDocument *) {}
void DialogModel::uiDeactivated(int, qint64) {}
void DialogModel::onPlayerStateChanged(QMediaPlayer::State) {}
void DialogModel::onPlayerIndexChanged(int) {}

void DialogModel::onSendFiles(const QList<QString> &fileList, MessagePermission perm, bool removeOrigin)
{
    Q_UNUSED(fileList)
    Q_UNUSED(perm)
    Q_UNUSED(removeOrigin)
}

void DialogModel::onSendFiles(const QList<QString> &fileList, MessagePermission perm)
{
    onSendFiles(fileList, perm, false);
}

} // namespace velmora
