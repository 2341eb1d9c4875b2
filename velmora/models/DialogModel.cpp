/*
 * Serves the messages of the one open conversation as list rows, newest at row 0, each a single
 * JSON text that is built on its first read and kept until something it shows changes. Opening
 * takes only the row count from the store; the ids follow page by page as reads or searches reach
 * further back, so fewer ids than rows is the normal state, and more for a short while is
 * possible. Signals about messages, names, portraits and dates drop the kept texts they touch and
 * announce those rows. The reading path is const and still loads pages, so a row change found
 * during a read is announced later through the event loop. Sending, recalling, removing and
 * playing are checked here, then handed to the dialog service, the composer, the message bus or
 * the player.
 */
#include "models/DialogModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/Message.h"
#include "app/AppDirectories.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageUtility.h"
#include "business/workbench/WorkBenchService.h"
#include "business/workbench/WorkbenchProxy.h"
#include "media/EmojiTable.h"
#include "media/FileCardRegistry.h"
#include "media/MediaPlayerService.h"
#include "media/RichText.h"
#include "media/TextFormat.h"
#include "util/DesktopOpen.h"
#include "util/DirectionControls.h"
#include "util/DisplayName.h"
#include "models/GifFlagCache.h"
#include "models/SendFilesModel.h"
#include "util/FileTypeInfo.h"
#include "util/WallClock.h"
#include "util/base/SensitiveCategory.h"

#include <QClipboard>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QMimeData>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <utility>

// The end tone is a resource of this static library (outside any namespace, as Qt wants).
static void initDialogSounds()
{
    // Nothing else refers to the registration function that the resource compiler generates, so a
    // linker may leave it out of a static library. Without this call the qrc address of the end
    // tone could then fail to resolve.
    Q_INIT_RESOURCE(dialog_sounds);
}

namespace velmora {

namespace {

// An enterprise notification carried as a command.
constexpr qint32 kContentNotificationCommand = 103;

// This is markup, so it may only go into text that is already escaped: writeText escapes first and
// highlights afterwards. In the other order the tags themselves would be shown as text.
const QString kMentionFormat = QStringLiteral("<font color=\"#FF5722\">%1</font> ");
// Opens the account id that follows a mention's name in the stored text.
constexpr char16_t kMentionIdMarker = 0x06;

// Every match of pattern replaced by the literal text (no back references).
QString replaceAll(const QString &text, const QRegularExpression &pattern, const QString &literal)
{
    // QString::replace would read a backslash and digit in the replacement as a back reference,
    // and a mention's name can hold any characters. Here the gaps between matches are copied and
    // the literal is put between them. For "a@xb" with a pattern matching "@x" and a space as
    // literal: "a" is copied, the space added, from becomes 3, and the tail "b" follows. Without a
    // match the tail is the whole text.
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
    // The name captured first stands in for every later match, so the pattern must be one whose
    // matches all mean the same target. highlightMentions passes the pattern of a single account
    // and the one for mentioning all.
    const QRegularExpressionMatch first = pattern.match(text);
    if (!first.hasMatch())
        return text;
    return replaceAll(text, pattern, kMentionFormat.arg(first.captured(1)));
}

// In any other state messageJson blanks the content member and amendAttachment gives no thumbnail
// path, so a row never offers data that is not decrypted yet.
bool isReadable(const Message &message)
{
    return message.state == MessageSent || message.state == MessageDecrypted;
}

bool isImage(const Message &message)
{
    return message.normalContentType == ContentImage || message.normalContentType == ContentImageAlt;
}

// A page never holds messages that are not decrypted yet, nor control messages.
bool canBeRow(const Message &message)
{
    return message.normalContentType != ContentNone && message.state != MessageRecvd
           && message.state != MessageDecrypting;
}

// QString::toHtmlEscaped's text (the four characters it escapes), with the runs between
// them copied at once.
QString htmlEscaped(const QString &text)
{
    // from is the start of the part not copied yet. For "a<b" the loop reaches i = 1, copies "a",
    // adds the entity and sets from to 2; the end then appends "b". out is empty only before the
    // first entity, so the reserve below happens once at most.
    QString out;
    int from = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char *entity = c == QLatin1Char('<')   ? "&lt;"
                             : c == QLatin1Char('>') ? "&gt;"
                             : c == QLatin1Char('&') ? "&amp;"
                             : c == QLatin1Char('"') ? "&quot;"
                                                     : nullptr;
        if (!entity)
            continue;
        if (out.isEmpty())
            out.reserve(text.size() + 16);
        out += text.midRef(from, i - from);
        out += QLatin1String(entity);
        from = i + 1;
    }
    // from becomes i + 1 at every entity, so 0 here means none was found. The argument is then
    // returned and shares its data, which makes the common case free of copies.
    if (from == 0)
        return text;
    out += text.midRef(from);
    return out;
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// A string or number of a JSON document as text.
QString jsonText(const QJsonValue &value)
{
    // QJsonValue::toString gives an empty string for a number, while the way through QVariant
    // gives its digits. Ids that arrive either as 12 or as "12" therefore read the same, and an
    // absent member gives an empty string.
    return value.toVariant().toString();
}

// Whether the user recalled the message (sent from this device or another of the account).
bool recalledByUser(const Message &message, int64_t account)
{
    return message.direction == 0 || (message.direction == 1 && message.realSourceId == account);
}

int64_t nowMs()
{
    return WallClock::now().toMSecsSinceEpoch();
}

// Tells the server the dialog's pin or do-not-disturb item, for the kinds it keeps one for.
void sendConfigItem(DialogService *service, DialogService::ConfigKind kind, const Dialog &dialog, bool on)
{
    // An empty name means that the server keeps no such item for this kind of dialog. Nothing is
    // sent then, but the callers still set the flag in the dialog service.
    const QString name = DialogService::configItemName(kind, dialog);
    if (!name.isEmpty())
        service->sendConfig(name, on);
}

// Its debug level turns on the check of every kept row against a fresh build.
Q_LOGGING_CATEGORY(keptRowsCategory, "velmora.keptrows", QtInfoMsg)

} // namespace

// The plain file path follows this prefix in the image name of a file card. sendDocument
// recognises a card by the prefix and gets the path back by cutting off exactly its length, so
// whoever builds card names must use the same text.
const QString DialogModel::kFileCardPrefix = QStringLiteral("image://velmora.emoji/7/0/0/");
const QString DialogModel::kEndToneUrl = QStringLiteral("qrc:/audio-end.ogg");

DialogModel::DialogModel(DialogService *dialogService, MessageService *messageService, SendFilesModel *sendFilesModel,
                         QObject *parent)
    : QAbstractListModel(parent)
    , m_dialogService(dialogService)
    , m_messageService(messageService)
    , m_sendFilesModel(sendFilesModel)
    , m_player(MediaPlayerService::instance())
{
    initDialogSounds();
    // A queued signal copies its arguments, which Qt can do only for types registered under the
    // name the signal uses. An unregistered one is not delivered, with just a warning in the log,
    // so these lines come before the connections.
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
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &DialogModel::onPersonalPortraitUpdated);
    connect(PortraitService::instance(), &PortraitService::groupPortraitUpdated, this,
            &DialogModel::onGroupPortraitUpdated);
    connect(ChatGroupService::instance(), &ChatGroupService::groupUpdated, this, &DialogModel::onGroupUpdated);
    connect(ChatGroupService::instance(), &ChatGroupService::groupMemberUpdated, this,
            &DialogModel::onGroupMembersUpdated);
    // The joining member is dropped on purpose: the handler works on a whole group, and any row
    // may show a member's name.
    connect(ChatGroupService::instance(), &ChatGroupService::memberJoinGroup, this,
            [this](int64_t group, int64_t) { onGroupMembersUpdated(group); });
    connect(AccountService::instance(), &AccountService::updateFriend, this, &DialogModel::onFriendUpdated);
    // A name looked up for a row may arrive later than the row was first read.
    connect(AccountService::instance(), &AccountService::accountRefreshed, this, &DialogModel::onFriendUpdated);
    connect(AccountService::instance(), &AccountService::friendListUpdated, this, &DialogModel::onNamesUpdated);
    connect(AddressBookService::instance(), &AddressBookService::addressBookUpdated, this,
            &DialogModel::onNamesUpdated);
    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::accountLogin, this, &DialogModel::onAccountLogin);
    connect(app, &AppSignals::appLogout, this, &DialogModel::onAppLogout);
    connect(app, &AppSignals::dateChanged, this, &DialogModel::onDateChanged);
    MessageSigSlots *bus = MessageSigSlots::instance();
    connect(bus, &MessageSigSlots::messageUpdated, this, &DialogModel::onMessageUpdated);
    connect(bus, &MessageSigSlots::messageReady, this, &DialogModel::onMessageReady);
    // The model works without a send-files model; files then reach it through the other sending
    // methods. The overload has to be named because onSendFiles exists with two and with three
    // parameters.
    if (m_sendFilesModel) {
        connect(m_sendFilesModel, &SendFilesModel::sendFiles, this,
                qOverload<const QList<QString> &, MessagePermission, bool>(&DialogModel::onSendFiles));
    }
    connect(m_player, &MediaPlayerService::voiceStateChanged, this, &DialogModel::onPlayerStateChanged);
    connect(m_player, &MediaPlayerService::voiceIndexChanged, this, &DialogModel::onPlayerIndexChanged);
}

DialogModel::~DialogModel()
{
    // This has to run in the destructor's body, while the members and the list model base still
    // exist: it stops the voice player, resets the rows and emits dialogDeactivated. For a
    // conversation already closed it does nothing.
    deactivate();
}

// --- rows -------------------------------------------------------------------------------

QHash<int, QByteArray> DialogModel::roleNames() const
{
    return {{MessageRole, QByteArrayLiteral("message")}};
}

int DialogModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children. The count is the stored one and not the
    // number of loaded ids, which lets a view size its scroll range at once while data() loads
    // pages only for rows that are read.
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
    // From here to the return forgetRow must not emit dataChanged, and loadMore below does call it
    // for the row that was the oldest. The guard clears the flag on every way out, including the
    // failing ones.
    m_reading = true;
    const auto readOver = qScopeGuard([this] { m_reading = false; });
    // One page may not be enough, since duplicates and missing records add no row. With 40 ids
    // held and row 100 wanted, 60 are asked for when kPageSize is not larger; that fills rows 40
    // to 99, and a second round brings row 100. The loop ends when a page adds nothing.
    while (row >= m_messageIds.size()) {
        if (!loadMore(std::max(row - int(m_messageIds.size()), kPageSize))) {
            qWarning() << "Index" << row << "out of range" << m_messageIds.size();
            return QVariant();
        }
    }
    const QString &id = m_messageIds.at(row);
    if (const KeptRow *kept = m_keptRows.object(id)) {
        // 0 means the text does not age. Otherwise the row offers editing of a recalled text until
        // that moment; from then on the kept text is passed over, built again below and replaced
        // under the same id.
        if (kept->validUntil == 0 || nowMs() < kept->validUntil) {
            if (keptRowsCategory().isDebugEnabled())
                checkKept(row, *kept);
            return kept->json;
        }
    }
    const std::optional<Message> message = fetch(id);
    if (!message)
        return QVariant();
    KeptRow *built = buildRow(row, *message);
    // The text is copied out before the insert because the cache owns the object from then on and,
    // as a QCache does, may delete it straight away when it does not fit the cost limit.
    const QString json = built->json;
    m_keptRows.insert(id, built);
    return json;
}

DialogModel::KeptRow *DialogModel::buildRow(int row, const Message &message) const
{
    auto *built = new KeptRow;
    // Taken before the build: a row built as the window closes is built again after it.
    const std::optional<int64_t> editEnd = recallEditEnd(message);
    // A window that is already over leaves validUntil at 0: recallEdit is then false in the text
    // and stays false, so such a row needs no expiry.
    if (editEnd && nowMs() < *editEnd)
        built->validUntil = *editEnd;
    built->json = messageJson(message, continuation(row, message));
    // These facts serve checkKept alone. Gathering them means two more looks at the disk, so they
    // are left empty unless the debug level is on.
    if (keptRowsCategory().isDebugEnabled()) {
        built->outside = outsideFacts(message, m_accountId);
        built->heardBefore = m_heardSerial;
    }
    return built;
}

QString DialogModel::outsideFacts(const Message &message, int64_t account)
{
    // Joins what a row takes from the record with one digit each for whether the file and the
    // thumbnail exist, so "10" at the end means the file is there and the thumbnail is not. The
    // text is only compared for equality. If messageJson starts to depend on something else that
    // can change before its announcement, it belongs here too, or checkKept will report false
    // differences.
    const MessageAttachment &attachment = message.body.attachment;
    const QString file = attachment.restingFilePath(account);
    const QString thumb = attachment.thumbPath(account);
    return message.toJsonMembers().toString() + message.attachmentMembers().toString()
           + QLatin1Char(!file.isEmpty() && QFileInfo::exists(file) ? '1' : '0')
           + QLatin1Char(!thumb.isEmpty() && QFileInfo::exists(thumb) ? '1' : '0');
}

void DialogModel::checkKept(int row, const KeptRow &kept) const
{
    // Serial numbers tell a late announcement from a missed one. Suppose the row was built at
    // serial 7. If its message was last heard of at 9, the row should have been dropped then, and
    // a difference is an error. If it was last heard of at 5, or never (0), and the outside facts
    // differ from those noted at the build, the announcement is still on its way and the
    // difference is accepted.
    const QString &id = m_messageIds.at(row);
    const std::optional<Message> message = m_messageService->cache().copy(id);
    if (!message)
        return;
    const QString fresh = messageJson(*message, continuation(row, *message));
    if (fresh == kept.json)
        return;
    // The engine changes a record (or writes its file) before its announcement arrives:
    // until then the kept row may trail it.
    if (m_heard.value(id) <= kept.heardBefore && outsideFacts(*message, m_accountId) != kept.outside)
        return;
    qCritical() << "Kept row differs from a fresh build at row" << row;
    qCDebug(sensitiveCategory) << "Kept row of message" << id << ":" << kept.json << "fresh:" << fresh;
}

void DialogModel::heard(const QString &id)
{
    if (keptRowsCategory().isDebugEnabled())
        m_heard.insert(id, ++m_heardSerial);
}

std::optional<Message> DialogModel::fetch(const QString &id) const
{
    // The result is a copy, so a caller can change the cache or emit signals while it goes on
    // using it. An empty id is answered without asking the cache.
    std::optional<Message> message = id.isEmpty() ? std::nullopt : m_messageService->cache().copy(id);
    if (!message)
        qCWarning(sensitiveCategory) << "Fail to fetch message" << id;
    return message;
}

bool DialogModel::loadMore(int n) const
{
    // The next page goes on from the oldest id held; an empty anchor asks for the first page.
    const QString anchor = m_messageIds.isEmpty() ? QString() : m_messageIds.last();
    // The oldest row took its heading from the time of the next older message alone; once
    // that message is a row, the row's kind counts too.
    if (!m_messageIds.isEmpty())
        forgetRow(m_messageIds.size() - 1);
    // One message more than wanted is asked for. With n = 20 and 21 found, 20 become rows and the
    // last gives only its time, which decides the heading of the oldest row. With 15 found the
    // conversation has no older message, m_olderTimestamp becomes 0, and the oldest row gets a
    // heading because the gap to 0 is huge.
    const std::vector<QString> page = m_messageService->messagePage(
        DialogService::messageTypeOfDialog(m_activeDialog.type), m_activeDialog.id, n + 1, anchor);
    MessageCache &cache = m_messageService->cache();
    int fetched = 0;
    bool added = false;
    for (const QString &id : page) {
        HeadingFacts facts;
        bool needReceipt = false;
        // Marking the message read and taking its facts happen in one visit to the record. The
        // receipt is only noted here and sent after the visit, when the cache is no longer in the
        // middle of a change.
        const bool found = cache.change(id, [&](Message &message) {
            message.unread = false;
            facts = {message.timestamp(), message.normalContentType};
            needReceipt = message.needReceipt;
        });
        if (!found) {
            qCWarning(sensitiveCategory) << "Fail to fetch message" << id;
            continue;
        }
        if (++fetched == n + 1) {
            // Not a row yet: it only tells whether the oldest row needs a time heading.
            m_olderTimestamp = facts.time;
            break;
        }
        // A message announced by onMessageReady can turn up in a page as well, and m_shown keeps
        // it from getting a second row. The method's result counts new rows, not messages found:
        // data() and locate() repeat the call while it is true, and a page of duplicates alone
        // leaves the anchor where it was, so reporting success would make them loop forever.
        if (m_shown.contains(id)) {
            qCDebug(sensitiveCategory) << "Duplicate message" << id << "in dialog model";
            continue;
        }
        m_messageIds.append(id);
        m_shown.insert(id, facts);
        if (needReceipt)
            MessageSigSlots::instance()->sendReceipt(id);
        added = true;
    }
    if (fetched < n + 1)
        m_olderTimestamp = 0;
    postCountCatchUp();
    return added;
}

void DialogModel::postCountCatchUp() const
{
    // More ids than counted rows is the exception; normally there is nothing to do. The flag folds
    // several pages loaded before the event loop turns into one call, and since the model is the
    // receiver, a call still waiting is dropped when the model is destroyed.
    if (m_catchUpPosted || m_messageIds.size() <= m_messageTotal)
        return;
    // Not from within a read: views must not see the rows change while they read one.
    m_catchUpPosted = true;
    auto *self = const_cast<DialogModel *>(this);
    QMetaObject::invokeMethod(self, [self] { self->catchUpCount(); }, Qt::QueuedConnection);
}

void DialogModel::catchUpCount()
{
    // Time has passed since this was posted: the conversation may have been closed or changed, or
    // the count may have caught up, so the conditions are tested again. The flag is cleared first
    // so that a page loaded in answer to the signals below can post anew.
    m_catchUpPosted = false;
    const int held = m_messageIds.size();
    if (!isOpen() || held <= m_messageTotal)
        return;
    // A message stored after the count was taken, loaded by a page before its announcement
    // (which then finds it shown): it took its place among the rows, so the rows the views
    // are missing are the oldest ones.
    qCDebug(sensitiveCategory) << "Rows" << m_messageTotal << "to" << held << "of dialog" << m_activeDialog.id;
    // With 50 rows counted and 52 ids held, rows 50 and 51 are announced as inserted at the old
    // end.
    beginInsertRows(QModelIndex(), m_messageTotal, held - 1);
    m_messageTotal = held;
    endInsertRows();
}

bool DialogModel::continuation(int row, const Message &message) const
{
    // True means that the row goes without a time heading. A notification always shows its time
    // and a kept tip never does, whatever their neighbours are.
    if (message.normalContentType == ContentNotification)
        return false;
    if (message.normalContentType == ContentKeptTip)
        return true;
    // Rows run from new to old, so the older neighbour is row + 1. The oldest loaded row has none
    // in the list and uses the time that loadMore noted from the message beyond the page.
    int64_t olderTime = m_olderTimestamp;
    if (row + 1 < m_messageIds.size()) {
        const HeadingFacts older = m_shown.value(m_messageIds.at(row + 1));
        // A kept tip shows no time itself, so the message after it gets a heading even when only
        // seconds lie between them.
        if (older.kind == ContentKeptTip)
            return false;
        olderTime = older.time;
    }
    // The difference is taken without its sign, because messages are not certain to be stored in
    // the order of their times. A gap of exactly kHeadingGapMs already gets a heading.
    return qAbs(message.timestamp() - olderTime) < kHeadingGapMs;
}

bool DialogModel::isOfActiveDialog(const Message &message, bool compareType) const
{
    // An account and a group may carry the same number, so the id alone does not settle which
    // conversation is meant. onMessageUpdated can leave the type out because what it does next
    // looks the message id up among the rows, the playlist and the mentions, and changes nothing
    // when it is not there.
    if (!isOpen() || message.dialogId != m_activeDialog.id)
        return false;
    return !compareType || m_dialogService->dialogTypeOfMessage(message.type, message.dialogId) == m_activeDialog.type;
}

// --- the row's JSON ---------------------------------------------------------------------

QString DialogModel::messageJson(const Message &message, bool continuation) const
{
    // Written as text straight away: a later member under the same key replaces the earlier.
    CompactJsonObject json = message.toJsonMembers();
    // toJsonMembers has already written the content; putting an empty one under the same key takes
    // it out of the row.
    if (!isReadable(message))
        json.put("content", QString());
    json.put("directionByAccount", message.effectiveDirection(m_accountId));
    const Sender &from = sender(message);
    json.put("author", from.name);
    // On a continuation the member is left out altogether rather than written empty, so its
    // presence is what tells a view to draw a heading.
    if (!continuation)
        json.put("timestampStr", formatMessageTime(message.timestamp()));
    json.put("avatar", from.avatar);
    json.put("hasAttachment", message.hasFile() && !message.isRecall);
    json.put("hasThumb", message.hasThumbnail() && !message.isRecall);
    json.put("isFirstUnreadMessage", message.messageId == m_firstUnreadId);

    // The test ignores isRecall, so a recalled picture still gets an attachment object, though
    // without file or thumbnail details. The recall notice further down writes "text", which has
    // to come after writeText for a recalled text message.
    if (!message.hasFile() && !message.hasThumbnail()) {
        writeText(message, json);
    } else {
        CompactJsonObject attachment = message.attachmentMembers();
        amendAttachment(message, attachment);
        json.put("attachment", attachment);
    }
    // The default goes in first so that the member exists in every row; writeRecall replaces it
    // when the user's own recalled text can still be edited.
    json.put("recallEdit", false);
    if (message.isRecall)
        writeRecall(message, json);
    if (message.normalContentType == ContentAppShare) {
        const QJsonObject share = message.body.extensionObject();
        if (!share.isEmpty())
            json.put("appShare", share);
    }
    // Last of all, because the notification's title, content and type replace the top-level
    // members of the same names written before.
    if (message.type == MessageTypeNotification)
        writeNotification(message, json);
    return json.toString();
}

const DialogModel::Sender &DialogModel::sender(const Message &message) const
{
    // The entries are keyed by sender alone, yet the name also depends on the open conversation,
    // since a member may be called differently in each group. forgetAllRows therefore empties this
    // table whenever another conversation opens. The returned reference points into the table and
    // holds only until the table next changes.
    auto found = m_senders.find(message.realSourceId);
    if (found == m_senders.end()) {
        // Looked up once per sender: the portrait's checks (account state, address book,
        // files) are the same for each of its rows.
        found = m_senders.insert(message.realSourceId,
                                 {DisplayName::cut(authorName(message)),
                                  PortraitService::instance()->personalPortrait(message.realSourceId)});
    }
    return *found;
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

void DialogModel::writeText(const Message &message, CompactJsonObject &json) const
{
    QString content = QString::fromUtf8(message.body.content);
    // A tip is laid out whole and wrapped: every notice this client writes fits the bound
    // (its names cut, its member list after 2048 units), and one stored before names were
    // cut, or sent by a server, stays a layout of a few dozen lines.
    constexpr int kTipUnits = 4096;
    if (message.normalContentType == ContentTip || message.normalContentType == ContentKeptTip)
        content = DisplayName::cutText(content, kTipUnits, kTipUnits);
    // Escaping comes before anything that adds markup: the mention highlight and the emoji images
    // are put into escaped text and must not be escaped themselves. rawText is stored at this
    // point, so it has neither of them and keeps its line breaks.
    const QString escaped = htmlEscaped(content);
    json.put("rawText", escaped);
    QString text = escaped;
    // U+FFFC is the placeholder a text document uses for an embedded object; left in, it would
    // show as a stray box. Both kinds of line break then become paragraph separators, because a
    // plain newline in rich text counts as a mere space.
    text.remove(QChar(0xFFFC));
    text.replace(QChar('\n'), QChar(QChar::ParagraphSeparator));
    text.replace(QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator));
    json.put("text", EmojiTable::instance()->toRichText(highlightMentions(text, m_accountId)));
}

void DialogModel::amendAttachment(const Message &message, CompactJsonObject &json) const
{
    const MessageAttachment &attachment = message.body.attachment;
    const bool image = isImage(message);
    if (message.hasFile() && !message.isRecall) {
        // The name as it reads; the record keeps it as sent.
        json.put("filename", attachment.shownName());
        json.put("progress", attachment.progress);
        json.put("playing", attachment.playing);
        // A file at rest should exist. Only such a file goes out again: the pane offers to
        // forward it by this flag, the rule the message service forwards by.
        const bool atRest = attachment.isAtRest();
        json.put("atRest", atRest);
        // The size and existence come from the disk and not from the record, since a file can be
        // deleted or moved after it arrived. An empty path is tested first because it would never
        // name a file.
        const QString path = attachment.restingFilePath(m_accountId);
        const QFileInfo file(path);
        if (!path.isEmpty() && file.exists()) {
            json.put("path", fileUrl(path));
            json.put("length", formatFileSize(file.size()));
            if (image)
                json.put("isGif", GifFlagCache::instance().isGif(path));
        } else {
            // A missing file is worth a warning only when the transfer was finished; while it is
            // still running, having no path is normal. Either way the members are written with
            // empty values, so a reader finds the same set in each row that has a file.
            if (atRest)
                qCWarning(sensitiveCategory) << "Attachment" << path << "of message" << message.messageId << "not exist";
            json.put("path", QString());
            json.put("length", QString());
            if (image)
                json.put("isGif", false);
        }
    }
    if (message.hasThumbnail() && !message.isRecall) {
        // A record that is not readable yet gives an empty path here, so its thumbnail is not
        // looked up on disk and the row reports none.
        const QString thumb = isReadable(message) ? attachment.thumbPath(m_accountId) : QString();
        const bool exists = !thumb.isEmpty() && QFileInfo::exists(thumb);
        json.put("thumbPath", exists ? fileUrl(thumb) : QString());
        if (image)
            json.put("thumbGif", exists && GifFlagCache::instance().isGif(thumb));
    }
}

std::optional<int64_t> DialogModel::recallEditEnd(const Message &message) const
{
    if (!message.isRecall || message.normalContentType != ContentText || !recalledByUser(message, m_accountId))
        return std::nullopt;
    // The window starts at the local reply time for a message sent from this device and at the
    // message's own time for one sent from another device of the account, the same two starting
    // points that recallable uses. A start of 1,000,000 with a kRecallEditMs of 60,000 would end
    // at 1,060,000.
    return (message.direction == 0 ? message.localReplyTimestamp : message.timestamp()) + kRecallEditMs;
}

void DialogModel::writeRecall(const Message &message, CompactJsonObject &json) const
{
    if (recalledByUser(message, m_accountId)) {
        const std::optional<int64_t> editEnd = recallEditEnd(message);
        // The end itself is already outside the window. data() compares a kept row's validUntil in
        // the same way, so a row is built again from the very millisecond at which this turns
        // false.
        json.put("recallEdit", editEnd && nowMs() < *editEnd);
        json.put("text", tr("You have recalled this message"));
        return;
    }
    // The name is that of sourceId, while the row's author comes from realSourceId. This is why
    // onFriendUpdated also refreshes rows whose sourceId is the changed account.
    QString name;
    if (message.type == MessageTypeP2P)
        name = AccountService::instance()->displayName(message.sourceId);
    else if (message.type == MessageTypeGroup)
        name = ChatGroupService::instance()->memberDisplayName(message.targetId, message.sourceId, false);
    else
        return;
    // The row's text is rich text (see writeText): the name, chosen by its owner, is escaped.
    json.put("text", tr("%1 has recalled this message").arg(htmlEscaped(DisplayName::cut(name))));
}

void DialogModel::writeNotification(const Message &message, CompactJsonObject &json) const
{
    // Text that is not a JSON object gives an empty root. Each lookup below then yields an empty
    // value, and the row shows the default icon and title instead of failing.
    const QJsonObject root = QJsonDocument::fromJson(message.reserved.toUtf8()).object();
    QJsonObject payload;
    // The numeric message type unless the notification names its kind.
    QJsonValue type(qint32(message.type));
    // The same payload comes in two wrappings: under content.msgContent for a plain notification
    // and under message.cmd.msgContent for one carried as a command. Both end in payload and type,
    // so the rest need not know which it was. Any other kind keeps an empty payload and the
    // numeric message type.
    if (message.normalContentType == ContentNotification) {
        const QJsonObject content = root.value(QLatin1String("content")).toObject();
        payload = content.value(QLatin1String("msgContent")).toObject();
        type = jsonText(content.value(QLatin1String("msgType")));
    } else if (message.normalContentType == kContentNotificationCommand) {
        const QJsonObject command =
            root.value(QLatin1String("message")).toObject().value(QLatin1String("cmd")).toObject();
        payload = command.value(QLatin1String("msgContent")).toObject();
        type = jsonText(command.value(QLatin1String("msgType")));
    }
    const QString icon = jsonText(payload.value(QLatin1String("iconUri")));
    const QString title = jsonText(payload.value(QLatin1String("title")));
    // Going through a variant accepts the id as a number or as digits in a string; an absent one
    // gives 0.
    const qint64 enterprise = payload.value(QLatin1String("enterpriseId")).toVariant().toLongLong();
    // The display values go to the top level and, for the notification card, into the payload.
    const std::pair<const char *, QJsonValue> shown[] = {
        {"iconUrl", icon.isEmpty() ? QStringLiteral("qrc:/vm_logo.png") : icon},
        {"title", title.isEmpty() ? tr("Velmora") : title},
        {"enterpriseName", AddressBookService::instance()->enterpriseName(enterprise)},
        {"subject", jsonText(payload.value(QLatin1String("subject")))},
        {"content", jsonText(payload.value(QLatin1String("content")))},
        {"type", type},
    };
    // A payload with an empty title ends with the default title both at the top level and inside
    // "notification". Payload members that are not in the table, such as iconUri, pass through
    // unchanged.
    for (const auto &[key, value] : shown) {
        json.put(key, value);
        payload[QLatin1String(key)] = value;
    }
    json.put("notification", payload);
}

QString DialogModel::highlightMentions(const QString &text, int64_t account)
{
    // Every mention pattern needs an "@" or the id marker: most texts have neither.
    if (!text.contains(QLatin1Char('@')) && !text.contains(QChar(kMentionIdMarker)))
        return text;
    // Compiled once (per thread, and per account for the user's own mentions): rows are
    // read many times.
    thread_local const QRegularExpression mentionAll(Message::mentionAllPattern());
    // -1 asks for the pattern that matches the id of any account, as copyMessage does too.
    thread_local const QRegularExpression anyMentionId(Message::mentionIdPattern(-1));
    thread_local int64_t mentionAccount = 0;
    thread_local QRegularExpression mentionOfAccount;
    // The pattern is empty on a thread's first use, which makes it compile even when the account
    // happens to equal the initial 0. After that it is compiled again only when another account
    // signs in.
    if (mentionOfAccount.pattern().isEmpty() || mentionAccount != account) {
        mentionOfAccount.setPattern(Message::mentionPattern(account));
        mentionAccount = account;
    }
    // The order matters: the account's own pattern has to run while the id markers are still in
    // the text. The last step then replaces the ids that remain with a space, which leaves
    // mentions of other people as plain names.
    const QString out = highlightAll(highlightAll(text, mentionOfAccount), mentionAll);
    return replaceAll(out, anyMentionId, QStringLiteral(" "));
}

// --- header data ------------------------------------------------------------------------

QString DialogModel::activeName() const
{
    if (!isOpen())
        return QString();
    // A conversation whose name is unknown or empty is shown by its number, so the header is never
    // blank.
    const QString name = m_dialogService->dialogName(m_activeDialog);
    return name.isEmpty() ? QString::number(m_activeDialog.id) : DisplayName::cut(name);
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
    return PortraitService::instance()->dialogPortrait(dialog.type, dialog.id);
}

// --- unread mentions --------------------------------------------------------------------

void DialogModel::clearUnreadAt()
{
    m_unreadAts.clear();
    emit unreadAtChanged();
}

void DialogModel::unreadAtSeen(const QString &messageId)
{
    dropUnreadAt(messageId);
}

void DialogModel::dropUnreadAt(const QString &messageId)
{
    const auto entry = std::find_if(m_unreadAts.begin(), m_unreadAts.end(),
                                    [&](const UnreadAt &unreadAt) { return unreadAt.msg_id == messageId; });
    if (entry == m_unreadAts.end())
        return;
    m_unreadAts.erase(entry);
    emit unreadAtChanged();
}

int DialogModel::takeNextUnreadAt()
{
    if (m_unreadAts.isEmpty())
        return -1;
    // The entry leaves the list before its row is searched, so a mention whose message can no
    // longer be reached gives -1 once and does not block the ones behind it. The search may load
    // pages.
    const UnreadAt entry = m_unreadAts.takeFirst();
    emit unreadAtChanged();
    return locate(entry.msg_id);
}

int DialogModel::locateFirstUnreadMessage()
{
    // Only the count goes to 0. m_firstUnreadId stays, because the search needs it and its row
    // keeps the mark until uiDeactivated clears it.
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
    // row lives outside the endless loop, so each round goes on where the last one stopped; this
    // works because pages only append. Were a page 20 rows, a message at row 45 would be found
    // after 0 to 19 and 20 to 39 had been passed. When a page adds nothing the search ends.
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
    // New entries go in front of the kept ones and known ones are not repeated: a list of B, A
    // joined with fresh C, B gives C, B, A. The first entry therefore stays the newest, which
    // unreadAtName and takeNextUnreadAt rely on.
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
    // The account is set before the refresh because views answer the signal by reading, and
    // direction, own mentions and file paths in a row all depend on it.
    m_accountId = account;
    refreshAllRows();
}

void DialogModel::onAppLogout()
{
    // Closing comes first: it tells the views that there are no rows left, after which the id
    // lists can be emptied without any signal. deactivate alone leaves those lists filled.
    deactivate();
    forgetAllRows();
    m_messageIds.clear();
    m_shown.clear();
    m_accountId = -1;
}

void DialogModel::onDialogActivated(Dialog dialog)
{
    // The rows of another conversation: views must read everything again.
    beginResetModel();
    m_activeDialog = dialog;
    // The unread count and the first unread id are a snapshot of the moment of opening.
    // onDialogUpdated replaces m_activeDialog but not these two, so the mark where unread messages
    // began stays put while the messages are being read.
    m_activeUnreads = dialog.unreads;
    m_firstUnreadId = dialog.first_unread_message;
    m_activeAvatar = dialogPortrait(dialog);
    emit activeDialogChanged();

    m_unreadAts = m_dialogService->unreadAts(dialog);
    qDebug() << "Unread at:" << m_unreadAts.size();
    emit unreadAtChanged();

    m_messageIds.clear();
    m_shown.clear();
    forgetAllRows();
    m_olderTimestamp = 0;
    const MessageType type = DialogService::messageTypeOfDialog(dialog.type);
    // Only the number of messages is taken here. After the reset the views read the rows they
    // show, and data() loads the ids for them. The lists must be empty by then, or the new
    // conversation would continue from an anchor of the old one.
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
    // The player is stopped while the conversation still counts as open. A stop reported during
    // this call can then find the row and take back its playing flag; after the fields below are
    // reset knownRow would find nothing.
    m_player->stopVoice();
    beginResetModel();
    m_activeDialog.type = DialogTypeNone;
    m_activeDialog.id = -1;
    m_unreadAts.clear();
    m_activeAvatar.clear();
    forgetAllRows();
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
    // The count is read again and not set to 0, so messages that are still or already stored
    // appear.
    m_messageTotal = m_messageService->cache().messageCount(DialogService::messageTypeOfDialog(dialog.type), dialog.id);
    m_messageIds.clear();
    m_shown.clear();
    forgetAllRows();
    // The ids were emptied above, so this starts at the newest message and has no former oldest
    // row to forget. That keeps dataChanged from being emitted between the begin and the end of
    // the reset.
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
    // Without a signed-in account there are no dates on display to renew.
    if (m_accountId == -1)
        return;
    // Time headings follow the new day.
    beginResetModel();
    forgetAllRows();
    endResetModel();
}

// --- message events ---------------------------------------------------------------------

void DialogModel::onMessageReady(const QVector<QString> &ids)
{
    // Sorting out comes first and inserting second, because the number of new rows has to be known
    // when the insertion is announced.
    QVector<QString> accepted;
    // The accepted ones, with the facts of their headings.
    QHash<QString, HeadingFacts> batch;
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
        // m_shown knows the rows there are; batch catches an id that appears twice in the same
        // announcement and would otherwise be counted and inserted twice.
        if (m_shown.contains(id) || batch.contains(id)) {
            qCDebug(sensitiveCategory) << "Duplicate message" << id << "in dialog model";
            // A row the open conversation already loaded from the store, before the engine
            // announced it: the announcement may be the only word of its state since (its
            // file now whole), as the engine folds changes into an announcement still to come.
            if (m_shown.contains(id))
                recordChanged(*message);
            continue;
        }
        if (message->needReceipt)
            MessageSigSlots::instance()->sendReceipt(id);
        batch.insert(id, {message->timestamp(), message->normalContentType});
        accepted.append(id);
    }
    if (accepted.isEmpty())
        return;
    emit newMsgReceived();
    // The count changes between begin and end, as item views require.
    beginInsertRows(QModelIndex(), 0, accepted.size() - 1);
    m_messageTotal += accepted.size();
    // Prepending in the order given puts the last id at row 0: a, b become rows b, a. The facts go
    // into m_shown with each id because the row above measures its heading from them. Older rows
    // need no refresh, as a heading depends only on what is older.
    for (const QString &id : qAsConst(accepted)) {
        m_messageIds.prepend(id);
        m_shown.insert(id, batch.value(id));
    }
    endInsertRows();
}

void DialogModel::onMessageUpdated(const QVector<QString> &ids)
{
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
        // The playback and the mention are ended before the row is announced as changed, so a view
        // reading it finds the recalled state throughout.
        if (message->isRecall)
            forgetRecalled(id);
        recordChanged(*message);
    }
}

void DialogModel::forgetRecalled(const QString &id)
{
    // Only the voice message that is sounding now is stopped here. One that waits further down the
    // playlist is dealt with by onPlayerIndexChanged, which looks at isRecall when its turn comes.
    if (m_playingIndex >= 0 && m_voicePlaylist.indexOf(id) == m_playingIndex) {
        qDebug() << "Stop player at index" << m_playingIndex;
        m_player->stopVoice();
    }
    dropUnreadAt(id);
}

void DialogModel::refreshRows(const std::function<bool(const QString &)> &wanted, int limit)
{
    // What made the rows change may be a sender's name or portrait.
    m_senders.clear();
    // The limit ends the scan early when the number of matches is known, as with the single first
    // unread row; callers that want every match pass the largest int.
    int refreshed = 0;
    for (int row = 0; row < m_messageIds.size() && refreshed < limit; ++row) {
        if (!wanted(m_messageIds.at(row)))
            continue;
        forgetRow(row);
        ++refreshed;
    }
}

void DialogModel::refreshAllRows()
{
    forgetAllRows();
    // The two numbers differ in both directions: ids not loaded yet have never been read and need
    // no signal, and loaded rows the views have not been told of must not get one. With 20 ids of
    // 300 messages, rows 0 to 19 are announced in one signal.
    const int rows = std::min(int(m_messageIds.size()), rowCount());
    if (rows > 0)
        emit dataChanged(index(0), index(rows - 1));
}

void DialogModel::forgetAllRows() const
{
    // No signal is sent from here. The callers either are inside a model reset, have closed the
    // conversation, or announce the rows themselves.
    m_keptRows.clear();
    m_senders.clear();
}

void DialogModel::forgetRecord(const QString &id) const
{
    // The row above is newer and measures its time heading from this record, so both texts are
    // dropped. For row 0 the second call gets -1, which forgetRow ignores.
    const int row = m_messageIds.indexOf(id);
    if (row < 0)
        return;
    forgetRow(row);
    forgetRow(row - 1);
}

void DialogModel::recordChanged(const Message &message)
{
    heard(message.messageId);
    const auto facts = m_shown.find(message.messageId);
    if (facts == m_shown.end())
        return;
    const HeadingFacts now{message.timestamp(), message.normalContentType};
    // Most of what can change in a record, such as the progress of a file, leaves its time and
    // kind alone. The newer neighbour's heading is then still right and only this row is dropped.
    if (facts->time == now.time && facts->kind == now.kind) {
        forgetRow(m_messageIds.indexOf(message.messageId));
        return;
    }
    *facts = now;
    // The new facts are stored before this call, because a view may read the rows as soon as it
    // hears the signal and the neighbour's heading is worked out from m_shown.
    forgetRecord(message.messageId);
}

void DialogModel::forgetRow(int row) const
{
    // Out-of-range rows are accepted quietly, so callers can pass row - 1 or the -1 of a failed
    // search without testing it.
    if (row < 0 || row >= m_messageIds.size())
        return;
    const QString &id = m_messageIds.at(row);
    m_keptRows.remove(id);
    // Signals only for rows the views know of; a page may have loaded a message counted
    // after opening.
    if (row >= rowCount())
        return;
    // Not from within a read: views must not see rows change while they read one.
    if (m_reading) {
        // The id is noted and not the row number, since rows may be inserted or removed before the
        // posted call runs.
        m_forgottenInRead.insert(id);
        postAnnouncement();
        return;
    }
    qCDebug(sensitiveCategory) << "refresh index=" << row;
    auto *self = const_cast<DialogModel *>(this);
    emit self->dataChanged(index(row), index(row));
}

void DialogModel::postAnnouncement() const
{
    // One announcement for every row forgotten until it runs: a view reads many rows in one
    // turn of the event loop, and each announcement scans every row.
    if (m_announcementPosted)
        return;
    m_announcementPosted = true;
    auto *self = const_cast<DialogModel *>(this);
    QMetaObject::invokeMethod(self, [self] { self->announceForgotten(); }, Qt::QueuedConnection);
}

void DialogModel::announceForgotten()
{
    // Before the signals: a view that reads a row on hearing one may forget rows again.
    m_announcementPosted = false;
    // The set is taken out before any signal goes out. What a view causes to be forgotten while it
    // answers lands in a fresh set with its own posted call, and the set being walked does not
    // change.
    const QSet<QString> ids = std::exchange(m_forgottenInRead, {});
    // The bound is worked out again on each turn, because a listener may change the rows. Ids that
    // have left the list since are simply not met.
    for (int row = 0; row < std::min(int(m_messageIds.size()), rowCount()); ++row) {
        if (ids.contains(m_messageIds.at(row)))
            emit dataChanged(index(row), index(row));
    }
}

// --- portraits, groups and friends -----------------------------------------------------

void DialogModel::onPersonalPortraitUpdated(int64_t id)
{
    if (isOpen() && m_activeDialog.id == id) {
        m_activeAvatar = dialogPortrait(m_activeDialog);
        emit activeDialogChanged();
    }
    // A row's avatar is that of realSourceId, so the account named in a recall notice need not be
    // asked for here, unlike in onFriendUpdated.
    refreshRows([&](const QString &messageId) { return sentBy(messageId, id, false); },
                std::numeric_limits<int>::max());
}

void DialogModel::onGroupPortraitUpdated(int64_t id)
{
    qCDebug(sensitiveCategory) << "onGroupPortraitUpdated:" << id;
    if (!isOpen() || m_activeDialog.type != DialogTypeGroup || m_activeDialog.id != id)
        return;
    // Only the header shows the group's portrait; the rows show their senders', so no row is
    // dropped.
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
    // The rows that name the account: as the author, or as the one who recalled.
    refreshRows([&](const QString &messageId) { return sentBy(messageId, id, true); },
                std::numeric_limits<int>::max());
}

bool DialogModel::sentBy(const QString &messageId, int64_t account, bool orRecalled) const
{
    // Read in place: a sign-in may announce many accounts while many rows are loaded.
    bool sent = false;
    // If the record is gone the function is not called and sent stays false, so such a row is left
    // as it is.
    m_messageService->cache().read(messageId, [&](const Message &message) {
        sent = message.realSourceId == account || (orRecalled && message.sourceId == account);
    });
    return sent;
}

void DialogModel::onGroupMembersUpdated(int64_t id)
{
    if (isOpen() && m_activeDialog.type == DialogTypeGroup && m_activeDialog.id == id)
        refreshAllRows();
}

void DialogModel::onNamesUpdated()
{
    if (isOpen())
        refreshAllRows();
}

// --- sending ----------------------------------------------------------------------------

namespace {

// A local file's name as a notice shows it: read in its logical order.
QString shownFileName(const QFileInfo &file)
{
    // Invisible direction controls in a name can make it display in another order than it is
    // stored, so that the ending seems to be a different one. They are taken out for display only;
    // the path is untouched.
    return withoutDirectionControls(file.fileName());
}

} // namespace

void DialogModel::prompt(const QString &text)
{
    emit AppSignals::instance()->prompt(tr("Notice"), text, false);
}

bool DialogModel::checkFileToSend(const QString &path)
{
    const QFileInfo file(path);
    // Directories are ruled out before the size is looked at, because the size reported for one
    // depends on the system and says nothing about its content.
    if (file.isDir()) {
        prompt(tr("Sending directory is not supported"));
        return false;
    }
    if (file.size() == 0) {
        prompt(tr("'%1' is an empty file, unable to send, please reselect").arg(shownFileName(file)));
        return false;
    }
    // A file of exactly kMaxFileSize still passes.
    if (file.size() > kMaxFileSize) {
        prompt(tr("'%1' is too big to send, max allowed file size is %2")
                   .arg(shownFileName(file), formatFileSize(kMaxFileSize)));
        return false;
    }
    return true;
}

void DialogModel::chooseFiles(QList<QUrl> urls)
{
    // All or nothing: the first file that fails ends the call after its one notice, before any
    // card is made. Of three dropped items with a directory in second place, none is added. An
    // address that is not a local file gives an empty path and fails the size test.
    QStringList paths;
    for (const QUrl &url : qAsConst(urls)) {
        const QString path = url.toLocalFile();
        qCDebug(sensitiveCategory) << "Dragged file:" << path;
        if (!checkFileToSend(path))
            return;
        paths.append(path);
    }
    // Only registered paths are drawn and sent as file cards.
    for (const QString &path : qAsConst(paths)) {
        // The path is registered before the signal, because the card is drawn in answer to it and
        // sendDocument later sends only registered paths.
        FileCardRegistry::instance()->add(path);
        emit activeFileTag(path);
    }
}

void DialogModel::sendFile(QUrl url, int perm)
{
    sendPath(url.toLocalFile(), perm, false);
}

void DialogModel::onSendFiles(const QList<QString> &fileList, MessagePermission perm, bool removeOrigin)
{
    // Unlike chooseFiles, a file that cannot be sent does not hold back the others: each path gets
    // its own check and, if need be, its own notice.
    for (const QString &path : fileList)
        sendPath(path, perm, removeOrigin);
}

void DialogModel::onSendFiles(const QList<QString> &fileList, MessagePermission perm)
{
    onSendFiles(fileList, perm, false);
}

void DialogModel::sendPath(const QString &path, int perm, bool removeOrigin)
{
    if (!isOpen())
        return;
    // The file is looked at again even when it was checked on choosing, since it may have been
    // moved or emptied before the send.
    const QFileInfo file(path);
    if (!file.exists()) {
        prompt(tr("File %1 doesn't exist").arg(shownFileName(file)));
        return;
    }
    if (file.size() == 0) {
        prompt(tr("Cannot send blank file %1").arg(shownFileName(file)));
        return;
    }
    const MessageType type = DialogService::messageTypeOfDialog(m_activeDialog.type);
    if (type == MessageTypeInvalid) {
        qWarning() << "Unsupported dialog type:" << m_activeDialog.type;
        return;
    }
    qDebug() << "remove origin: " << removeOrigin;
    m_messageService->composer().sendFile(type, m_activeDialog.id, path, perm, QString(), QString(), QString(),
                                          removeOrigin);
}

void DialogModel::sendTextMessage(const QString &text, int perm)
{
    if (!isOpen())
        return;
    const MessageType type = DialogService::messageTypeOfDialog(m_activeDialog.type);
    if (type == MessageTypeInvalid) {
        qWarning() << "Unsupported dialog type:" << m_activeDialog.type;
        return;
    }
    m_messageService->composer().sendText(type, m_activeDialog.id, text, perm, QString(), QString());
}

void DialogModel::flushText(QString &buffer, int perm)
{
    // A buffer of nothing but white space sends no message but is still emptied, so blank lines
    // around a file card do not turn into messages. Other text goes out untrimmed, with the
    // document's separators turned back into newlines.
    if (!buffer.trimmed().isEmpty()) {
        QString text = buffer;
        text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
        text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
        sendTextMessage(text, perm);
    }
    buffer.clear();
}

void DialogModel::sendDocument(QQuickTextDocument *doc, int perm)
{
    if (!doc || !doc->textDocument())
        return;
    QString buffer;
    const QTextDocument *document = doc->textDocument();
    // Text collects in buffer until a file card comes; the buffer is then sent as a message of its
    // own and the file after it, so the receiver gets the pieces in the order written. "hi", a
    // card and "bye" in one line give the text "hi", the file, and the text "bye".
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            // NoObject marks ordinary text. Of the embedded objects only images are handled, and
            // others are passed over without leaving a placeholder in the message.
            if (format.objectType() == QTextFormat::NoObject) {
                buffer += fragment.text();
                continue;
            }
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            // Adjacent identical images share one fragment: each one counts.
            for (int i = 0; i < fragment.length(); ++i) {
                // An image that is no file card is part of the text, and inputImageText supplies
                // what is sent in its place.
                if (!name.startsWith(kFileCardPrefix)) {
                    buffer += inputImageText(name);
                    continue;
                }
                // A card of a file the user did not offer here (pasted or received rich
                // text) must not make a send upload that file.
                const QString path = name.mid(kFileCardPrefix.size());
                if (!FileCardRegistry::instance()->contains(path)) {
                    qCWarning(sensitiveCategory) << "File card of unoffered file" << path << "not sent";
                    continue;
                }
                // The line break that ends the text before a card belongs to the layout of the
                // input and not to the message, so one is taken off.
                if (buffer.endsWith(QLatin1Char('\n')))
                    buffer.chop(1);
                flushText(buffer, perm);
                sendPath(path, perm, false);
            }
        }
        buffer += QLatin1Char('\n');
    }
    // Each block added a newline, so the last one is surplus: a single line "hi" is "hi" plus
    // newline here and is sent as "hi".
    buffer.chop(1);
    flushText(buffer, perm);
}

void DialogModel::forwardMessage(QString messageId, QVariantList dialogIds, QVariantList dialogTypes)
{
    // The two lists are read in step, entry i of one with entry i of the other. With different
    // lengths no pairing can be relied on, so nothing is sent at all.
    if (dialogIds.size() != dialogTypes.size()) {
        qWarning() << "Invalid forward data, id size" << dialogIds.size() << "type size" << dialogTypes.size();
        return;
    }
    const std::optional<Message> source = fetch(messageId);
    if (!source) {
        qCWarning(sensitiveCategory) << "Fail to fetch message" << messageId << "to forward";
        return;
    }
    MessageComposer &composer = m_messageService->composer();
    for (int i = 0; i < dialogIds.size(); ++i) {
        const int dialogType = dialogTypes.at(i).toInt();
        const MessageType type = dialogType == DialogTypeP2P     ? MessageTypeP2P
                                 : dialogType == DialogTypeGroup ? MessageTypeGroup
                                                                 : MessageTypeInvalid;
        const int64_t target = dialogIds.at(i).toLongLong();
        // A message of no type would be stored and never delivered.
        if (type == MessageTypeInvalid) {
            qWarning() << "Unsupported dialog type:" << dialogType;
            continue;
        }
        // Text is sent anew from the copy taken above and carries the origin's id and name along;
        // the other kinds are passed on by message id, and the composer takes their content from
        // there. An unsupported kind is logged for each target and sends nothing.
        switch (source->normalContentType) {
        case ContentText:
            composer.sendText(type, target, QString::fromUtf8(source->body.content), source->body.permission,
                              source->body.originId, source->body.originName);
            break;
        case ContentLocation:
            composer.forwardLocation(type, target, messageId);
            break;
        case ContentLink:
            composer.forwardHtmlUrl(type, target, messageId);
            break;
        case ContentAppShare:
            composer.forwardAppShare(type, target, messageId);
            break;
        default:
            // Images, videos and files; a voice message is not forwarded.
            if (source->hasFile() && source->normalContentType != ContentVoice)
                composer.forwardFile(type, target, messageId);
            else
                qWarning() << "msg type: " << source->normalContentType << "is not supported by forwarding!";
            break;
        }
    }
}

// --- message actions --------------------------------------------------------------------

std::optional<Message> DialogModel::rowMessage(int index, const char *purpose) const
{
    if (index < 0 || index >= m_messageIds.size()) {
        qWarning() << "No row" << index << purpose;
        return std::nullopt;
    }
    const QString &id = m_messageIds.at(index);
    std::optional<Message> message = m_messageService->cache().copy(id);
    if (!message)
        qCWarning(sensitiveCategory) << "Fail to fetch message" << id << purpose;
    return message;
}

int DialogModel::knownRow(const QString &id) const
{
    // A page may have loaded more ids than the views have been told of. Such a row counts as
    // unknown until catchUpCount announces it, just like an id that is not there.
    const int row = m_messageIds.indexOf(id);
    return row < rowCount() ? row : -1;
}

bool DialogModel::recallable(const Message &message) const
{
    int64_t since = 0;
    // A message from this device whose reply time is 0 has no starting point for the window, so it
    // cannot be recalled. canRecallById asks this for the offer and recallMessageById asks again
    // on the action, because the window may close in between.
    if (message.direction == 0) {
        if (message.localReplyTimestamp == 0)
            return false;
        since = WallClock::now().toMSecsSinceEpoch() - message.localReplyTimestamp;
    } else if (message.direction == 1 && message.realSourceId == m_accountId) {
        since = WallClock::now().toMSecsSinceEpoch() - message.timestamp();
    } else {
        return false;
    }
    return since < kRecallWindowMs;
}

int DialogModel::rowOfId(const QString &id, const char *purpose) const
{
    // A row number is good only until the next insertion: one new message turns row 3 into row 4.
    // The methods that take an index therefore change it into an id at once, and the ones that
    // take an id look up the current row here.
    const int row = isOpen() && !id.isEmpty() ? m_messageIds.indexOf(id) : -1;
    if (row < 0)
        qCWarning(sensitiveCategory) << "Message" << id << "is no row" << purpose;
    return row;
}

QString DialogModel::idOfRow(int index, const char *purpose) const
{
    if (index < 0 || index >= m_messageIds.size()) {
        qWarning() << "No row" << index << purpose;
        return QString();
    }
    return m_messageIds.at(index);
}

bool DialogModel::canRecall(int index)
{
    if (index < 0 || index >= m_messageIds.size())
        return false;
    return canRecallById(m_messageIds.at(index));
}

bool DialogModel::canRecallById(const QString &messageId)
{
    if (rowOfId(messageId, "to recall") < 0)
        return false;
    const std::optional<Message> message = fetch(messageId);
    return message && recallable(*message);
}

void DialogModel::recallMessage(int index)
{
    const QString id = idOfRow(index, "to recall");
    if (id.isEmpty()) {
        prompt(tr("Can't recall because of timeout"));
        return;
    }
    recallMessageById(id);
}

void DialogModel::recallMessageById(const QString &messageId)
{
    const int row = rowOfId(messageId, "to recall");
    if (row < 0)
        return;
    const std::optional<Message> message = rowMessage(row, "to recall");
    if (!message || !recallable(*message)) {
        prompt(tr("Can't recall because of timeout"));
        return;
    }
    // Nothing changes in the row yet. It turns into a recall notice when the message is announced
    // as updated with isRecall set, through onMessageUpdated.
    MessageSigSlots::instance()->sendRecall(message->messageId);
}

void DialogModel::retryMessage(int index)
{
    if (index < 0 || index >= m_messageIds.size())
        return;
    retryMessageById(m_messageIds.at(index));
}

void DialogModel::retryMessageById(const QString &messageId)
{
    if (rowOfId(messageId, "to retry") < 0)
        return;
    MessageSigSlots::instance()->retryMessage(messageId);
}

void DialogModel::removeMessage(int index)
{
    if (!isOpen()) {
        qWarning() << "No active dialog";
        return;
    }
    if (index < 0 || index >= m_messageIds.size())
        return;
    removeMessageById(m_messageIds.at(index));
}

void DialogModel::removeMessageById(const QString &messageId)
{
    if (!isOpen()) {
        qWarning() << "No active dialog";
        return;
    }
    const int index = rowOfId(messageId, "to remove");
    if (index < 0)
        return;
    const std::optional<Message> message = rowMessage(index, "to remove");
    if (!message)
        return;
    // This copy has to be used from here on. removeMessage passes a reference to an element of
    // m_messageIds, and the removal below moves the elements, after which messageId would no
    // longer name this message.
    const QString id = message->messageId;
    if (message->mentions(m_accountId)) {
        const auto entry = std::find_if(m_unreadAts.begin(), m_unreadAts.end(),
                                        [&](const UnreadAt &unreadAt) { return unreadAt.msg_id == id; });
        if (entry != m_unreadAts.end())
            m_unreadAts.erase(entry);
        emit unreadAtChanged();
    }
    // A row beyond rowCount was never announced, so its removal must not be either, and the count
    // stays. With 50 rows counted and 52 ids held, removing row 51 leaves 50 counted and 51 held.
    const bool known = index < rowCount();
    if (known)
        beginRemoveRows(QModelIndex(), index, index);
    m_dialogService->removeMessage(m_activeDialog, id);
    m_shown.remove(id);
    m_messageIds.remove(index);
    // The row's own JSON goes with the row; the removal announces it.
    m_keptRows.remove(id);
    if (known) {
        --m_messageTotal;
        endRemoveRows();
    }
    // Only now that the row is gone: the newer neighbour's heading follows the message
    // below it, which a read before the removal would still find.
    forgetRow(index - 1);
}

void DialogModel::clearDialog()
{
    if (!isOpen())
        return;
    qCDebug(sensitiveCategory) << "Remove messages of dialog" << m_activeDialog.id;
    // The rows are not touched here: they are emptied by onDialogCleared when the service signals
    // that it is done. Removing a conversation works the same way through onDialogRemoved.
    m_dialogService->clearDialog(m_activeDialog);
}

void DialogModel::removeDialog(Dialog dialog)
{
    qCDebug(sensitiveCategory) << "Remove dialog" << dialog.id << "of type" << dialog.type;
    if (dialog.type == DialogTypeSelf) {
        qWarning() << "Can't remove self dialog";
        return;
    }
    m_dialogService->removeDialog(dialog, true);
}

void DialogModel::markTop(bool top)
{
    qDebug() << "Mark active dialog top (" << top << ")";
    if (!isOpen())
        return;
    sendConfigItem(m_dialogService, DialogService::ConfigKind::Top, m_activeDialog, top);
    m_dialogService->setTop(m_activeDialog, top);
}

void DialogModel::markNoDisturb(bool noDistrub)
{
    qDebug() << "Mark active dialog no distrub (" << noDistrub << ")";
    if (!isOpen())
        return;
    sendConfigItem(m_dialogService, DialogService::ConfigKind::Disturb, m_activeDialog, noDistrub);
    m_dialogService->setSilent(m_activeDialog, noDistrub);
}

void DialogModel::copyMessage(QString messageId)
{
    const std::optional<Message> message = fetch(messageId);
    if (!message) {
        qCWarning(sensitiveCategory) << "Fail to fetch message" << messageId << "to copy";
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The old content goes first, even if the copy then fails because the file is not whole.
    // Otherwise a paste would bring up something copied earlier as if it were this message.
    clipboard->clear();
    switch (message->normalContentType) {
    case ContentText: {
        QString text = QString::fromUtf8(message->body.content);
        text.remove(QChar(QChar::ObjectReplacementCharacter));
        // The stored text has an account id behind each mention's name; every such id becomes a
        // space, so the pasted text reads as the row does.
        clipboard->setText(replaceAll(text, QRegularExpression(Message::mentionIdPattern(-1)), QStringLiteral(" ")));
        break;
    }
    case ContentImage:
    case ContentVideo:
    case ContentImageAlt: {
        const QString path = message->body.attachment.restingFilePath(m_accountId);
        if (path.isEmpty()) {
            qWarning() << "Attachment of message" << message->messageId << "is not whole yet to copy";
            return;
        }
        // The file is offered as a file address and not as picture data, so it can be pasted
        // wherever files are accepted. The clipboard takes ownership of the object.
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(path)});
        clipboard->setMimeData(data);
        break;
    }
    default:
        clipboard->setText(tr("Unsupported message is received"));
        break;
    }
}

void DialogModel::saveAsMessage(int index)
{
    const QString id = idOfRow(index, "to save as");
    if (!id.isEmpty())
        saveAsMessageById(id);
}

void DialogModel::saveAsMessageById(const QString &messageId)
{
    const int row = rowOfId(messageId, "to save as");
    if (row < 0)
        return;
    const std::optional<Message> message = rowMessage(row, "to save as");
    if (!message)
        return;
    const QString name = MessageUtility::saveAsFileName(*message);
    const QString source = message->body.attachment.restingFilePath(m_accountId);
    if (source.isEmpty()) {
        qWarning() << "Attachment of message" << message->messageId << "is not whole yet to save as";
        return;
    }
    const QString folder = downloadDir();
    const QString target = folder + QLatin1Char('/') + name;
    // Only the proposal leaves here: source, starting folder, suggested target and name filters.
    // No file is written by this method. The filters follow the type of the source file's name.
    emit showSaveDialog(QUrl::fromLocalFile(source), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(target),
                        fileDialogFilters(mimeInfoForFileByName(source), name));
}

bool DialogModel::openInWorkbench(const Message &message, const QUrl &url)
{
    // False means that the link is not for the workbench, and openWebpage then opens it in the
    // browser. True is returned once the page was handed over, before its outcome is known.
    const QJsonObject extension = message.body.extensionObject();
    if (extension.value(QLatin1String("ext_field_type")).toString() != QLatin1String("auth_platform_type"))
        return false;
    const QJsonObject app =
        QJsonDocument::fromJson(extension.value(QLatin1String("ext_field_content")).toString().toUtf8()).object();
    const qint64 enterpriseId = jsonText(app.value(QLatin1String("vm_platform_auth_enterpriseId"))).toLongLong();
    const QString appId = jsonText(app.value(QLatin1String("vm_platform_auth_appId")));
    WorkBenchService *workbench = m_workbench ? m_workbench : WorkBenchService::instance();
    if (!workbench->hasApp(enterpriseId, appId)) {
        qCWarning(sensitiveCategory) << "App" << appId << "of enterprise" << enterpriseId << "is invalid";
        return false;
    }
    // The app's authorisation covers its own pages only, not whatever a sender links to.
    const QUrl home(workbench->db().apps().findApp(enterpriseId, appId).homePage);
    // Scheme, host and port must all agree. The default port is filled in where none is written,
    // so an https link without a port matches a home page on the same host with port 443, while
    // http and https on one host do not match.
    if (home.scheme() != url.scheme() || home.host() != url.host()
        || home.port(home.scheme() == QLatin1String("https") ? 443 : 80)
               != url.port(url.scheme() == QLatin1String("https") ? 443 : 80)) {
        qCWarning(sensitiveCategory) << "Link" << url << "is not on the origin of app" << appId;
        return false;
    }
    const QString link = url.toString();
    WorkbenchProxy *proxy = m_workbenchProxy ? m_workbenchProxy : WorkbenchProxy::instance();
    // The callback holds its own copy of the link and not the model, so it can run after this call
    // or after the model is gone.
    proxy->open(QString::number(enterpriseId), appId, message.body.title, message.body.imageUrl, link,
                workbench->authorizedApp(enterpriseId, appId), [link](bool result) {
                    qCDebug(sensitiveCategory) << "Open web page" << link << "in workbench:" << result;
                });
    return true;
}

void DialogModel::openWebpage(QString msgId)
{
    const std::optional<Message> message = fetch(msgId);
    if (!message) {
        qCWarning(sensitiveCategory) << "Fail to fetch message" << msgId << "to open";
        return;
    }
    if (message->normalContentType != ContentLink) {
        qCWarning(sensitiveCategory) << "Can't open message" << msgId << "which is not html url message";
        return;
    }
    const QUrl url(message->body.url, QUrl::TolerantMode);
    // This test stands before both ways of opening, so a link it turns down reaches neither the
    // workbench nor the browser.
    if (!isWebUrl(url)) {
        qCWarning(sensitiveCategory) << "Refuse to open link" << message->body.url << "of message" << msgId;
        return;
    }
    if (openInWorkbench(*message, url))
        return;
    openOutsideUrl(url);
}

void DialogModel::uiActivated(int type, qint64 id, QQuickTextDocument *doc)
{
    qCDebug(sensitiveCategory) << "Dialog UI activated for" << id << "of type" << type;
    m_dialogService->setActiveInput(doc ? doc->textDocument() : nullptr);
}

void DialogModel::uiDeactivated(int type, qint64 id)
{
    qCDebug(sensitiveCategory) << "Dialog UI deactivated for" << id << "of type" << type;
    // The pane's own type and id are used, not those of m_activeDialog, because the active
    // conversation may already be another one when a pane closes.
    MessageSigSlots::instance()->markMessagesAsRead(DialogService::messageTypeOfDialog(type), id);
    m_dialogService->storeActiveInput(false);
    m_dialogService->flushReadSync();
    // The pane of another conversation may go after this one opened: its counts stay.
    Dialog left;
    left.type = type;
    left.id = id;
    if (!isActive(left) || (m_activeUnreads == 0 && m_firstUnreadId.isEmpty()))
        return;
    m_activeUnreads = 0;
    // The id is kept aside and the member emptied before the refresh: the view reads the row again
    // on the signal, and isFirstUnreadMessage has to be false by then.
    const QString firstUnread = m_firstUnreadId;
    m_firstUnreadId.clear();
    emit activeDialogChanged();
    // Its row no longer marks where the unread messages began.
    if (!firstUnread.isEmpty())
        refreshRows([&](const QString &messageId) { return messageId == firstUnread; }, 1);
}

void DialogModel::setWorkbench(WorkBenchService *service, WorkbenchProxy *proxy)
{
    // Null for either brings back the shared instance, since openInWorkbench falls back to it. The
    // pointers are used on later calls, so what they point to must live as long as they are set.
    m_workbench = service;
    m_workbenchProxy = proxy;
}

void DialogModel::openOutsideUrl(const QUrl &url)
{
    if (!openWebLink(url))
        qCWarning(sensitiveCategory) << "Fail to open" << url << "in the browser";
}

// --- voice playback ---------------------------------------------------------------------

void DialogModel::playMessage(int index)
{
    // An index outside the list is a way to stop: it ends the current playback and starts nothing.
    if (index < 0 || index >= m_messageIds.size()) {
        stopPlayer();
        return;
    }
    playMessageById(m_messageIds.at(index));
}

void DialogModel::playMessageById(const QString &messageId)
{
    // The running playback ends before anything is checked, so asking for a message that cannot be
    // played still brings silence.
    stopPlayer();
    const int index = rowOfId(messageId, "to play");
    if (index < 0)
        return;
    const std::optional<Message> message = rowMessage(index, "to play");
    if (!message)
        return;
    if (message->normalContentType != ContentVoice) {
        qWarning() << "Not a voice message at index" << index;
        return;
    }
    playVoices(index);
}

void DialogModel::playVoices(int index)
{
    const std::optional<Message> clicked = m_messageService->cache().copy(m_messageIds.at(index));
    if (!clicked) {
        qCDebug(sensitiveCategory) << "Fail to fetch message" << m_messageIds.at(index) << "to play voice messages";
        return;
    }
    // A note still on its way may be partial at its path: it is not played, and so it is
    // never marked listened.
    if (!clicked->body.attachment.isAtRest()) {
        qWarning() << "Voice message" << clicked->messageId << "is not whole yet to play";
        return;
    }
    // The player's indices must match this list whatever became of the previous run.
    m_voicePlaylist.clear();
    QVector<QUrl> urls;
    // The addresses and m_voicePlaylist grow in step, two entries a note: the note itself, then
    // the end tone with an empty id. Notes A and B give A, empty, B, empty, so item 2 reported by
    // the player is B. An entry added to one list only would mark the wrong rows as playing.
    const auto append = [&](const Message &voice) {
        urls << QUrl::fromLocalFile(voice.body.attachment.restingFilePath(m_accountId)) << QUrl(kEndToneUrl);
        m_voicePlaylist << voice.messageId << QString();
    };
    // A note heard before is played alone. An unheard one starts a run: with row 3 clicked, row 2
    // heard, row 1 a text and row 0 unheard, rows 3 and 0 are played in that order.
    if (clicked->body.attachment.listened) {
        append(*clicked);
    } else {
        // From the clicked message towards the newest, the whole ones nobody listened to; a
        // newer one still on its way stays unheard for a later click.
        for (int row = index; row >= 0; --row) {
            const std::optional<Message> voice = m_messageService->cache().copy(m_messageIds.at(row));
            if (voice && voice->normalContentType == ContentVoice && !voice->body.attachment.listened
                && voice->body.attachment.isAtRest())
                append(*voice);
        }
    }
    // The playlist is complete before this call, because the player may report its first index
    // while the call is still running.
    m_player->playVoice(urls);
}

void DialogModel::stopPlayer()
{
    // The index and the playlist are not reset here. onPlayerStateChanged does it when the player
    // reports the stop, since it still needs both to take back the playing flag.
    if (m_playingIndex < 0)
        return;
    qDebug() << "Stop player at index" << m_playingIndex;
    m_player->stopVoice();
}

void DialogModel::onPlayerIndexChanged(int item)
{
    qDebug() << "Playlist index changed:" << item;
    // Item 0 is the start of a new run: m_voicePlaylist then holds the new notes while
    // m_playingIndex may still count in the old list, so the old index must not be used to look up
    // a note. For later items both belong to the same run.
    if (item != 0 && m_playingIndex >= 0 && m_playingIndex < m_voicePlaylist.size()) {
        qDebug() << "Playlist" << m_playingIndex << "stopped";
        const QString &previous = m_voicePlaylist.at(m_playingIndex);
        if (!previous.isEmpty())
            setMessagePlaying(previous, false);
    }
    m_playingIndex = item;
    if (item < 0 || item >= m_voicePlaylist.size())
        return;
    qDebug() << "Playlist" << item << "started";
    const QString id = m_voicePlaylist.at(item);
    if (id.isEmpty())
        return; // the end tone
    const std::optional<Message> voice = m_messageService->cache().copy(id);
    // A note recalled or gone since the playlist was made ends the whole run; the notes behind it
    // are not played.
    if (!voice || voice->isRecall) {
        stopPlayer();
        return;
    }
    setMessagePlaying(id, true);
    qCDebug(sensitiveCategory) << "Update message" << id << "listened state to" << true;
    const int row = knownRow(id);
    if (row < 0)
        return;
    MessageCache &cache = m_messageService->cache();
    // The cached record is changed before the row is forgotten, because a view may read the row at
    // once on the signal and would otherwise keep the unheard state. The copy in voice is not
    // affected.
    cache.change(id, [](Message &message) { message.body.attachment.listened = true; });
    forgetRow(row);
    cache.update(id);
}

void DialogModel::onPlayerStateChanged(QMediaPlayer::State state)
{
    qDebug() << "Player state changed:" << state;
    // Only a full stop ends the run. Playing and paused leave the index and the list as they are,
    // so a paused note can go on.
    if (state != QMediaPlayer::StoppedState)
        return;
    if (m_playingIndex >= 0) {
        qDebug() << "Player stopped at index" << m_playingIndex;
        if (m_playingIndex < m_voicePlaylist.size() && !m_voicePlaylist.at(m_playingIndex).isEmpty())
            setMessagePlaying(m_voicePlaylist.at(m_playingIndex), false);
    }
    // This comes after the flag was taken back, which needed both values. An index reported late
    // then finds an empty playlist and marks nothing.
    m_playingIndex = -1;
    m_voicePlaylist.clear();
}

void DialogModel::setMessagePlaying(const QString &id, bool playing)
{
    qCDebug(sensitiveCategory) << "Update message" << id << "playing state to" << playing;
    const int row = knownRow(id);
    if (row < 0)
        return;
    // The flag is kept in the cached record, where amendAttachment reads it for the row, and it is
    // set before forgetRow announces the change. A row that is not listed any more is left alone
    // above.
    m_messageService->cache().change(id, [playing](Message &message) { message.body.attachment.playing = playing; });
    forgetRow(row);
}

} // namespace velmora
