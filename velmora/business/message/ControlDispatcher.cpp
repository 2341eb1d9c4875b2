/*
 * Takes a decrypted control message through a sender check, an optional trimming, a notice and a
 * signal, in that order. dispatch() drives it: senderChecked() decides whether the group and kind
 * rules apply, ownCardOnly() may replace the content by a smaller copy, and accepted() can stop
 * the message before anything has been shown or emitted. What passes is written into the message
 * record through the cache or handed to the recall callback, and then emitControl() signals it.
 * The one state kept between messages is the last configuration seen per group, against which the
 * next configuration notice is worded.
 */
#include "business/message/ControlDispatcher.h"

#include "app/AppSignals.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/MessageSignal.pb.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

namespace velmora {

namespace {

// Compared with the controlContentType that readEnvelope() copies from the envelope, so the
// numbers are fixed by the sender's side. 17 also appears in IncomingMessage.cpp, where it makes a
// control arrive unread; the two must stay equal.
enum ControlContent : qint32 {
    GroupControl = 1,
    FriendControl = 2,
    NumberUpdate = 3,
    Acknowledgement = 4,
    AppNotification = 16,
    SystemBroadcast = 17,
};

// Operation 7 has no name here but is handled by number in groupNotice(). The switches cast
// operate_type() to int so that these values can serve as case labels.
enum GroupOperation : int {
    Create = 1,
    AddMembers = 2,
    RemoveMembers = 3,
    Update = 4,
    Quit = 5,
    Invite = 6,
    Destroy = 8,
};

// Kinds of the Update operation. A kind that is not listed gives no notice, and its sender needs
// to be an active member rather than the owner.
enum UpdateKind : uint32_t { Rename = 0, Configuration = 4, RemarkNames = 5, OwnerChange = 6 };

// A bit of the stored group configuration: with 0x11 a rename is left to the owner, with 0x01 any
// active member may do it.
constexpr uint64_t kOwnerRenames = 0x10;
// Content type of an app notification's notice; a system broadcast uses ContentNotification
// instead.
constexpr int kAppNotificationContent = 103;

// JSON text as an object; anything that does not parse is an empty object.
QJsonObject objectOf(const QString &text)
{
    // A text that parses to a top-level array gives an empty object too, so callers need a single
    // isEmpty() test or can read missing keys as empty.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// An empty member list gives false, so a control that names nobody does not count as naming this
// account.
bool listsAccount(const proto::GroupContext &ctx, int64_t account)
{
    for (const proto::Contact &contact : ctx.members()) {
        if (contact.account_id() == account)
            return true;
    }
    return false;
}

// Whether only the stored owner may do this to a stored group.
bool ownerOnly(const proto::GroupContext &ctx, const VmGroupInfo &group, int inviteMode)
{
    // The rename rule looks at the stored group's configuration, not at the one carried by the
    // control, so a sender cannot lift the restriction in the same message. Invite and Quit fall
    // to the default and are judged further on in groupControlAccepted().
    switch (int(ctx.operate_type())) {
    case RemoveMembers:
    case Destroy:
        return true;
    case AddMembers:
        return inviteMode == 0 || inviteMode == 1;
    case Update:
        return ctx.update_type() == OwnerChange || ctx.update_type() == Configuration
               || (ctx.update_type() == Rename && (group.groupConfiguration & kOwnerRenames));
    default:
        return false;
    }
}

} // namespace

// The account, cache and notifier are kept as references and must outlive the dispatcher; the two
// callbacks and the notice sources are moved in and owned.
ControlDispatcher::ControlDispatcher(const std::atomic<int64_t> &account, MessageCache &cache,
                                     MessageNotifier &notifier, Recall recall, NoticeSources sources,
                                     ServiceAccount serviceAccount)
    : m_account(account)
    , m_cache(cache)
    , m_notifier(notifier)
    , m_recall(std::move(recall))
    , m_texts(std::move(sources))
    , m_serviceAccount(std::move(serviceAccount))
{
}

// False does not mean failure: friend controls, number updates and applied recalls return it as
// well, because they leave no visible notice.
bool ControlDispatcher::dispatch(Message *message, const proto::MessageContent &received)
{
    const qint32 kind = message->controlContentType;
    qDebug() << "Control content type:" << kind;
    const bool checked = senderChecked(*message, received);
    // Trimming applies to checked senders alone and comes before accepted(), which has to judge
    // the control by the cards that are left.
    const std::optional<proto::MessageContent> narrowed = checked ? ownCardOnly(*message, received) : std::nullopt;
    // Refers either to the copy held by narrowed or to the caller's object, so narrowed has to
    // live until the end of the method. Notice and signal both read this reference; using received
    // further down would bring the dropped cards back.
    const proto::MessageContent &content = narrowed ? *narrowed : received;
    // Stands ahead of the switch so that a refused control changes no record, recalls nothing and
    // emits nothing.
    if (checked && !accepted(*message, content)) {
        qWarning() << "Refuse a control message of content type" << kind << "from a sender not entitled to it";
        qCWarning(sensitiveCategory) << "Refused control message" << message->messageId << "from"
                                     << message->realSourceId;
        return false;
    }
    bool ok = false;
    switch (kind) {
    case GroupControl: {
        QString text;
        ok = groupNotice(content.group_context(), &text);
        // Type and unread are handed back as they are; a group notice changes just the text and
        // the content type.
        if (ok)
            showNotice(message, text, message->type, ContentTip, message->unread);
        break;
    }
    case FriendControl:
        qDebug() << "Friend control type:" << content.friend_context().control_type();
        break;
    case Acknowledgement:
        // Other acknowledgement types pass without effect. A recall leaves ok false, since it acts
        // on other messages and not on this one.
        if (content.ack_content().ack_type() == AckRecall)
            recall(*message, content.ack_content());
        break;
    case AppNotification:
        ok = appNotification(message);
        break;
    case SystemBroadcast:
        ok = systemBroadcast(message);
        break;
    // Nothing to show here; the update is passed on by emitControl() below.
    case NumberUpdate:
        break;
    default:
        if (message->type != MessageTypeBroadcast)
            qWarning() << "Unprocessed control content type:" << kind;
        break;
    }
    // Comes after the notice on purpose: emitControl() reads the type and the reserved text again,
    // and a notice may have rewritten both.
    emitControl(*message, content, ok);
    return ok;
}

// --- checked senders ---------------------------------------------------------------------

bool ControlDispatcher::senderChecked(const Message &message, const proto::MessageContent &content) const
{
    // An empty callback counts the same as an account that is not known. Zero and negative ids are
    // treated that way too, so only a positive id switches on the check of all other senders.
    const int64_t service = m_serviceAccount ? m_serviceAccount() : -1;
    if (service > 0)
        return message.realSourceId != service;
    // Without the service account a sender outside the group may be the server, whose
    // controls must apply; a member of the stored group is not.
    if (message.controlContentType != GroupControl)
        return false;
    const int64_t groupId = content.group_context().group_id();
    const NoticeSources &facts = m_texts.sources();
    // A groupType of -1 marks a group that is not stored. Such a group leaves the sender unchecked
    // here, so the branch for it in groupControlAccepted() is reached only when the service
    // account is known.
    return facts.groupInfo(groupId).groupType != -1 && facts.isActiveMember(groupId, message.realSourceId);
}

// Expects a sender that senderChecked() has picked out; for the service account it would wrongly
// refuse the kinds that only that account may send.
bool ControlDispatcher::accepted(const Message &message, const proto::MessageContent &content) const
{
    switch (message.controlContentType) {
    case GroupControl:
        return groupControlAccepted(content.group_context(), message.realSourceId);
    case Acknowledgement:
        return true; // each recalled message is checked on its own
    case FriendControl:
    case NumberUpdate:
    case AppNotification:
    case SystemBroadcast:
        // A checked sender is by definition not the service account, which is the one source these
        // kinds are taken from.
        return false;
    default:
        // Version notices come on broadcast messages.
        return message.type != MessageTypeBroadcast;
    }
}

// An empty result tells dispatch() to go on with the content as received, either because the rule
// does not concern it or because no card had to go.
std::optional<proto::MessageContent> ControlDispatcher::ownCardOnly(const Message &message,
                                                                   const proto::MessageContent &content) const
{
    const proto::GroupContext &ctx = content.group_context();
    if (message.controlContentType != GroupControl || int(ctx.operate_type()) != Update
        || ctx.update_type() != RemarkNames)
        return std::nullopt;
    const int64_t operatorId = ctx.operator_contact().account_id();
    // The operator id comes from the content itself. That is enough at this point because
    // groupControlAccepted() runs next and refuses the control when the operator is not the real
    // source.
    if (m_texts.sources().groupInfo(ctx.group_id()).owner == operatorId)
        return std::nullopt;
    // The received content is const and belongs to the caller, so the cards are removed from a
    // copy.
    proto::MessageContent narrowed = content;
    auto *members = narrowed.mutable_group_context()->mutable_members();
    // Moves the operator's cards to the front and returns the position behind them. With operator
    // 7 and cards 8, 7, 9, card 7 ends up first, others points at index 1, and two cards are
    // counted as dropped.
    const auto others = std::remove_if(members->begin(), members->end(), [operatorId](const proto::Contact &c) {
        return c.account_id() != operatorId;
    });
    if (others == members->end())
        return std::nullopt;
    qWarning() << "Refuse the remark names a member gave other members:" << int(members->end() - others);
    qCWarning(sensitiveCategory) << "Refused remark names by" << operatorId << "in group" << ctx.group_id();
    // Erasing comes after the log line because the count is taken from iterators that the erase
    // invalidates.
    members->erase(others, members->end());
    return narrowed;
}

// Rules go from general to specific: the operator must be the sender, then the group must be
// stored, then owner rights, quitting and remark names are tested, and what remains needs an
// active member.
bool ControlDispatcher::groupControlAccepted(const proto::GroupContext &ctx, int64_t realSource) const
{
    const int64_t operatorId = ctx.operator_contact().account_id();
    if (operatorId != realSource)
        return false;
    const NoticeSources &facts = m_texts.sources();
    const VmGroupInfo group = facts.groupInfo(ctx.group_id());
    // Without a stored group there is no owner or member list to compare with, so the control has
    // to introduce the group and name this account among its members.
    if (group.groupType == -1) {
        const int type = ctx.operate_type();
        return (type == Create || type == AddMembers || type == Invite) && listsAccount(ctx, own());
    }
    if (ownerOnly(ctx, group, facts.inviteMode(ctx.group_id())))
        return group.owner == operatorId;
    // The sender may only take itself out: with operator 7 the list {7} passes, while {7, 9} and
    // an empty list are refused.
    if (int(ctx.operate_type()) == Quit) {
        for (const proto::Contact &contact : ctx.members()) {
            if (contact.account_id() != operatorId)
                return false;
        }
        return ctx.members_size() > 0;
    }
    // A member's remark names are down to the member's own card (see ownCardOnly).
    if (int(ctx.operate_type()) == Update && ctx.update_type() == RemarkNames && ctx.members_size() == 0)
        return false;
    // Reached by operations without a rule of their own, for example an invitation, or adding
    // members under an invite mode other than 0 and 1.
    return facts.isActiveMember(ctx.group_id(), operatorId);
}

void ControlDispatcher::recall(const Message &control, const proto::AckMessageContent &ack)
{
    // Each id is judged separately, so a refused one is skipped and the rest of the list is still
    // worked through.
    for (const proto::Pair &pair : ack.acked_messages()) {
        const QString id = QString::fromStdString(pair.message_id());
        const Message *target = m_cache.message(id);
        if (target && target->realSourceId != control.realSourceId) {
            qWarning() << "Refuse a recall from an account that did not send the message";
            qCWarning(sensitiveCategory) << "Refused recall of" << id << "by" << control.realSourceId;
            continue;
        }
        m_recall(id);
    }
}

// --- notices -----------------------------------------------------------------------------

bool ControlDispatcher::groupNotice(const proto::GroupContext &ctx, QString *text)
{
    qDebug() << "Group control type:" << ctx.operate_type();
    // Read once, so that the whole notice is worded for the same account even if the atomic
    // changes meanwhile.
    const int64_t self = own();
    switch (int(ctx.operate_type())) {
    case Create:
        *text = m_texts.createdNoticeText(ctx, self);
        return true;
    case AddMembers:
        *text = m_texts.inviteNoticeText(ctx, self, false);
        return true;
    case RemoveMembers:
        *text = m_texts.removedNoticeText(ctx, self);
        // The text decides here: a removal for which NoticeTexts returns nothing leaves the
        // message without a notice.
        return !text->isEmpty();
    case Update:
        switch (ctx.update_type()) {
        case Rename:
            *text = m_texts.renameNoticeText(ctx, self);
            return true;
        case Configuration: {
            // The last configuration seen in a control wins over the stored one. If the store
            // still says 0x0 when 0x10 and then 0x11 arrive, the second notice compares 0x11 with
            // 0x10 and not with 0x0.
            const auto known = m_groupConfigs.constFind(ctx.group_id());
            const uint64_t current = known != m_groupConfigs.constEnd()
                ? *known
                : m_texts.sources().groupInfo(ctx.group_id()).groupConfiguration;
            *text = m_texts.configNoticeText(ctx, self, current);
            // Has to follow the text, which needs the previous value; storing first would compare
            // the configuration with itself on the next lookup. The insert may also invalidate the
            // iterator, which is why current is a copy.
            m_groupConfigs.insert(ctx.group_id(), ctx.group_configuration());
            return true;
        }
        case OwnerChange:
            *text = m_texts.ownerNoticeText(ctx, self);
            return true;
        // Remark names end here: they show nothing but still reach the bus through emitControl().
        default:
            return false;
        }
    case Quit:
        // Someone leaving is announced to the group's owner alone, as named in the control.
        if (ctx.owner_id() != self)
            return false;
        *text = m_texts.quitNoticeText(ctx);
        return true;
    case Invite:
        *text = m_texts.joinedNoticeText(ctx, self);
        return true;
    case 7:
        return false;
    case Destroy:
        // The account that destroyed the group itself gets no notice about it.
        if (ctx.operator_contact().account_id() == self)
            return false;
        *text = m_texts.destroyedNoticeText(ctx);
        return true;
    default:
        text->clear();
        return true;
    }
}

// The content is nested as real JSON objects inside the reserved text, so one parse is enough,
// unlike in appNotification(). For {"content":{"msgType":"text","msgContent":{"content":"Hi"}}}
// the notice reads Hi; with any other msgType the subject is taken.
bool ControlDispatcher::systemBroadcast(Message *message)
{
    const QJsonObject reserved = objectOf(message->reserved);
    if (reserved.isEmpty())
        return false;
    const QJsonObject content = reserved.value(QStringLiteral("content")).toObject();
    const QJsonObject msgContent = content.value(QStringLiteral("msgContent")).toObject();
    const bool isText = content.value(QStringLiteral("msgType")).toString() == QStringLiteral("text");
    const QString text = msgContent.value(isText ? QStringLiteral("content") : QStringLiteral("subject")).toString();
    // Keeps the unread flag that readEnvelope() has already set for this control type.
    showNotice(message, text, MessageTypeNotification, ContentNotification, message->unread);
    return true;
}

// Every level here is JSON stored as text inside JSON: reserved holds cmd, cmd holds
// native_payload and message, and message holds msgContent. Each one needs its own objectOf()
// call.
bool ControlDispatcher::appNotification(Message *message)
{
    QJsonObject reserved = objectOf(message->reserved);
    if (reserved.isEmpty() || reserved.value(QStringLiteral("origin")).toString() != QStringLiteral("vm_app_3rd"))
        return false;
    QJsonObject cmd = objectOf(reserved.value(QStringLiteral("cmd")).toString());
    const QJsonObject payload = objectOf(cmd.value(QStringLiteral("native_payload")).toString());
    // An app update is a signal to the program and not something to read, so it leaves the message
    // without a notice.
    if (payload.value(QStringLiteral("type")).toString() == QStringLiteral("APP_UPDATE")) {
        emit AppSignals::instance()->appUpdated();
        return false;
    }
    QJsonObject inner = objectOf(cmd.value(QStringLiteral("message")).toString());
    const QJsonObject msgContent = objectOf(inner.value(QStringLiteral("msgContent")).toString());
    const bool isText = inner.value(QStringLiteral("msgType")).toString() == QStringLiteral("text");
    const QString text = msgContent.value(isText ? QStringLiteral("content") : QStringLiteral("subject")).toString();
    // Put back from the inside out, because insert() stores a copy: a change to inner made after
    // it went into cmd would be lost.
    inner.insert(QStringLiteral("msgContent"), msgContent);
    cmd.insert(QStringLiteral("message"), inner);
    reserved.insert(QStringLiteral("cmd"), cmd);
    const QString rewritten = QString::fromUtf8(QJsonDocument(reserved).toJson(QJsonDocument::Compact));
    // Unread is forced, since readEnvelope() marks only type 17 unread among the control
    // envelopes.
    showNotice(message, text, MessageTypeNotification, kAppNotificationContent, true);
    // From here on cmd is an object and no longer a text, so running this method on the same
    // record again would find no message in it.
    m_cache.change(message, [&rewritten](Message &m) { m.reserved = rewritten; });
    return true;
}

void ControlDispatcher::showNotice(Message *message, const QString &text, int type, int contentType, bool unread)
{
    // Replaces the body of the record with the notice. The parsed control is a separate object, so
    // emitControl() can still hand on its data afterwards.
    m_cache.change(message, [&](Message &m) {
        m.body.content = text.toUtf8();
        m.type = MessageType(type);
        m.normalContentType = NormalContentType(contentType);
        m.unread = unread;
    });
}

// --- the bus -----------------------------------------------------------------------------

void ControlDispatcher::emitControl(const Message &message, const proto::MessageContent &content, bool ok)
{
    // Runs whether or not a notice was made; ok matters only for group controls.
    MessageSigSlots *bus = MessageSigSlots::instance();
    switch (message.controlContentType) {
    case GroupControl:
        // The flush happens ahead of the signal, so whoever handles groupControl runs after it.
        if (!ok)
            m_notifier.flushReadyMessages();
        emit bus->groupControl(content.group_context());
        return;
    case FriendControl:
        emit bus->friendControl(content.friend_context());
        return;
    case NumberUpdate:
        emit bus->updateNumberTypeControl(content.update_content());
        return;
    case AppNotification: {
        const QJsonObject notification = objectOf(message.reserved);
        qCDebug(sensitiveCategory).noquote()
            << "OPAQUE_NOTIF_CONTROL:" << QString::fromUtf8(QJsonDocument(notification).toJson(QJsonDocument::Indented));
        // The origin separates two uses of the same control type: this one goes to the address
        // book, while vm_app_3rd is what appNotification() turns into a notice.
        if (notification.value(QStringLiteral("origin")).toString() == QStringLiteral("vm_app_org_admin"))
            emit bus->addressBookNotificationControl(notification);
        return;
    }
    default:
        // Recalls and other non-broadcast messages stop here. So does a system broadcast that was
        // shown, because showNotice() has changed its type to a notification.
        if (message.type != MessageTypeBroadcast)
            return;
        if (content.broadcast_context().broadcast_type() == 1)
            emit bus->versionUpdateControl();
        else
            qWarning() << "Unprocessed broadcast type:" << content.broadcast_context().broadcast_type();
        return;
    }
}

} // namespace velmora
