/*
 * Chooses the sentence for a group or friend change as the signed-in account should read it. Most
 * group texts compare own with the operator, the listed members or the owner, so one push can read
 * "You have…" for one account and name the operator for another. Names are then fetched through
 * the sources and cut before they are put into the translated text. The removal and configuration
 * texts can come out empty, when no sentence applies to this account or nothing changed.
 */
#include "business/message/NoticeTexts.h"

#include "business/account/AccountService.h"
#include "business/group/ChatGroupService.h"
#include "util/DisplayName.h"

#include <QCoreApplication>
#include <QDebug>

namespace velmora {

namespace {

// A context without an operator yields protobuf's default contact with account id 0, so this is
// false for any own other than 0.
bool operatorIs(const proto::GroupContext &ctx, int64_t own)
{
    return ctx.operator_contact().account_id() == own;
}

bool listsMember(const proto::GroupContext &ctx, int64_t own)
{
    for (const proto::Contact &contact : ctx.members()) {
        if (contact.account_id() == own)
            return true;
    }
    return false;
}

// A notice lists members up to this many UTF-16 units, each name cut as DisplayName cuts
// it, then "…": room for the names of a few hundred members, and a bounded layout for a
// list of any length.
constexpr int kListedUnits = 2048;

// A group name as a notice names it.
QString shownGroupName(const proto::GroupContext &ctx)
{
    return DisplayName::cut(QString::fromStdString(ctx.name()));
}

// The group configuration holds each setting in its own four bits: renaming in bits 4 to 7,
// inviting in bits 8 to 11. The two masks cut out a whole setting for comparison, the other
// constants are single bits within them. For example 0x210 means that only the owner renames
// (0x10) and that the owner confirms invitations (0x200).
constexpr uint64_t kRenameBits = 0xF0;
constexpr uint64_t kInviteBits = 0xF00;
constexpr uint64_t kOwnerRenames = 0x10;
constexpr uint64_t kOwnerInvites = 0x100;
constexpr uint64_t kOwnerConfirms = 0x200;

} // namespace

// Each function looks up its service when it is called, not here, so a text uses what is stored at
// the moment it is built.
NoticeSources NoticeSources::live()
{
    NoticeSources sources;
    sources.groupInfo = [](int64_t groupId) { return ChatGroupService::instance()->groupInfo(groupId); };
    sources.inviteMode = [](int64_t groupId) { return ChatGroupService::instance()->groupInviteMode(groupId); };
    // Searches the stored member list; an empty list gives false.
    sources.isActiveMember = [](int64_t groupId, int64_t accountId) {
        for (const VmGroupMemberInfo &member : ChatGroupService::instance()->storedGroupMembers(groupId)) {
            if (member.accountId == accountId)
                return true;
        }
        return false;
    };
    sources.contactName = [](const proto::GroupContext &ctx, const proto::Contact &contact) {
        return ChatGroupService::instance()->contactName(ctx, contact);
    };
    sources.memberDisplayName = [](int64_t groupId, int64_t accountId) {
        return ChatGroupService::instance()->memberDisplayName(groupId, accountId, false);
    };
    sources.nickName = [](int64_t accountId) { return AccountService::instance()->nickName(accountId); };
    return sources;
}

// The sources are called without a check, so every function that a used text needs must be set:
// calling an empty std::function throws.
NoticeTexts::NoticeTexts(NoticeSources sources)
    : m_sources(std::move(sources))
{
}

QString NoticeTexts::friendNoticeText(int64_t accountId) const
{
    return QCoreApplication::translate("MessageReceiver", "You and %1 have become friends, you can chat now")
        .arg(DisplayName::cut(m_sources.nickName(accountId)));
}

QString NoticeTexts::contactDisplayName(const proto::GroupContext &ctx, const proto::Contact &contact) const
{
    return DisplayName::cut(m_sources.contactName(ctx, contact));
}

QString NoticeTexts::operatorName(const proto::GroupContext &ctx) const
{
    return contactDisplayName(ctx, ctx.operator_contact());
}

QString NoticeTexts::memberNames(const proto::GroupContext &ctx, int64_t exceptId) const
{
    QString names;
    for (const proto::Contact &contact : ctx.members()) {
        // -1 switches the exclusion off. With members A, B, C and B as exceptId the result is "A,
        // C"; the separator depends on the text so far, so a skipped first member leaves no
        // leading comma.
        if (exceptId != -1 && contact.account_id() == exceptId)
            continue;
        // Tested before a name is added, so the name that crosses the limit still goes in and
        // leaves the text too long for the cut below to notice. At 2040 units a name of 20 makes
        // 2062 with its separator; the next member ends the loop and the text is cut. It also
        // keeps a huge list from being walked to its end.
        if (names.size() > kListedUnits)
            break;
        if (!names.isEmpty())
            names += QStringLiteral(", ");
        names += contactDisplayName(ctx, contact);
    }
    return DisplayName::cutText(names, kListedUnits, kListedUnits);
}

// The operator is tested first, so an account that is both operator and listed reads "You have
// invited". waitConfirm changes only the operator's sentence; others read the same text either
// way.
QString NoticeTexts::inviteNoticeText(const proto::GroupContext &ctx, int64_t own, bool waitConfirm) const
{
    if (operatorIs(ctx, own)) {
        return (waitConfirm ? QCoreApplication::translate("MessageReceiver", "You have invited %1 to join group, wait group owner to confirm")
                            : QCoreApplication::translate("MessageReceiver", "You have invited %1 to join group"))
            .arg(memberNames(ctx, -1));
    }
    if (listsMember(ctx, own))
        return QCoreApplication::translate("MessageReceiver", "You have been invited by %1 to join group").arg(operatorName(ctx));
    // The two-argument arg() fills both places in one pass, so an operator whose name contains
    // "%2" does not disturb the text, as it could with chained calls.
    return QCoreApplication::translate("MessageReceiver", "%1 have invited %2 to join group").arg(operatorName(ctx), memberNames(ctx, -1));
}

QString NoticeTexts::createdNoticeText(const proto::GroupContext &ctx, int64_t own) const
{
    // The reader is left out of the list. An operator who created the group alone therefore gets
    // an empty list and the shorter sentence without members.
    const QString members = memberNames(ctx, own);
    if (!operatorIs(ctx, own))
        return QCoreApplication::translate("MessageReceiver", "You are invited by %1 to join this group, members are\n%2").arg(operatorName(ctx), members);
    const QString name = QStringLiteral("\u201c%1\u201d").arg(shownGroupName(ctx));
    if (members.isEmpty())
        return QCoreApplication::translate("MessageReceiver", "%1 have created group %2").arg(operatorName(ctx), name);
    return QCoreApplication::translate("MessageReceiver", "%1 have created group %2, members are\n%3").arg(operatorName(ctx), name, members);
}

// The roles are tested in order: operator, removed member, owner. If A removes B from C's group,
// of a type other than 1 or 2, A reads "removed by you", B reads "removed by A", C reads that A
// removed B, and another member D gets an empty text.
QString NoticeTexts::removedNoticeText(const proto::GroupContext &ctx, int64_t own) const
{
    if (operatorIs(ctx, own))
        return QCoreApplication::translate("MessageReceiver", "%1 have been removed by you from this group").arg(memberNames(ctx, -1));
    if (listsMember(ctx, own)) {
        // Without an operator id there is nobody to name, so the group type picks the sentence; a
        // type other than 1 or 2 gives no text.
        if (ctx.operator_contact().account_id() != 0)
            return QCoreApplication::translate("MessageReceiver", "You have been removed by %1 from this group").arg(operatorName(ctx));
        if (ctx.group_type() == 1)
            return QCoreApplication::translate("MessageReceiver", "You has been left from this enterprise group");
        if (ctx.group_type() == 2)
            return QCoreApplication::translate("MessageReceiver", "You has been left from this sector group");
        return QString();
    }
    if (ctx.owner_id() != own)
        return QString();
    // For these two types the owner's sentence leaves the operator out, even when the context has
    // one.
    if (ctx.group_type() == 1)
        return QCoreApplication::translate("MessageReceiver", "%1 has been left from this enterprise group").arg(memberNames(ctx, -1));
    if (ctx.group_type() == 2)
        return QCoreApplication::translate("MessageReceiver", "%1 has been left from this sector group").arg(memberNames(ctx, -1));
    return QCoreApplication::translate("MessageReceiver", "%1 have removed %2 from this group").arg(operatorName(ctx), memberNames(ctx, -1));
}

QString NoticeTexts::joinedNoticeText(const proto::GroupContext &ctx, int64_t own) const
{
    // othergroup_type 1 selects the sentences for joining by oneself, 2 those for an invitation
    // awaiting the owner, anything else a plain invitation. A listed reader is handled first, so
    // with 2 it still reads "You are invited".
    if (listsMember(ctx, own)) {
        if (ctx.othergroup_type() == 1)
            return QCoreApplication::translate("MessageReceiver", "You have joined group, members are\n%1").arg(memberNames(ctx, own));
        return QCoreApplication::translate("MessageReceiver", "You are invited by %1 to join group").arg(operatorName(ctx));
    }
    if (ctx.othergroup_type() == 1)
        return QCoreApplication::translate("MessageReceiver", "%1 have joined group").arg(operatorName(ctx));
    if (ctx.othergroup_type() == 2) {
        if (operatorIs(ctx, own))
            return QCoreApplication::translate("MessageReceiver", "You have invited %1 to join group, wait group owner to confirm").arg(memberNames(ctx, own));
        // This text gives the number of listed members, not their names: three entries read as
        // "3".
        return QCoreApplication::translate("MessageReceiver", "%1 want to invite %2 members to join group, confirm on mobile app")
            .arg(operatorName(ctx), QString::number(ctx.members_size()));
    }
    return QCoreApplication::translate("MessageReceiver", "%1 have invited %2 to join group").arg(operatorName(ctx), memberNames(ctx, -1));
}

QString NoticeTexts::renameNoticeText(const proto::GroupContext &ctx, int64_t own) const
{
    const QString name = shownGroupName(ctx);
    if (operatorIs(ctx, own))
        return QCoreApplication::translate("MessageReceiver", "You have changed group name to %1").arg(name);
    return QCoreApplication::translate("MessageReceiver", "%1 have changed group name to %2").arg(operatorName(ctx), name);
}

// current must be the configuration from before this change; if the new one is already stored and
// passed here, no difference is found and the text is empty. Only one change is told, renaming
// first: from 0x100 to 0x210 both settings differ, but the text speaks of the group name alone.
QString NoticeTexts::configNoticeText(const proto::GroupContext &ctx, int64_t own, uint64_t current) const
{
    const uint64_t next = ctx.group_configuration();
    const bool self = operatorIs(ctx, own);
    if ((next & kRenameBits) != (current & kRenameBits)) {
        if (next & kOwnerRenames)
            return self ? QCoreApplication::translate("MessageReceiver", "You have enabled group name updated by owner only")
                        : QCoreApplication::translate("MessageReceiver", "Group owner have enabled group name updated by owner only");
        return self ? QCoreApplication::translate("MessageReceiver", "You have disabled group name updated by owner only")
                    : QCoreApplication::translate("MessageReceiver", "Group owner have disabled group name updated by owner only");
    }
    if ((next & kInviteBits) != (current & kInviteBits)) {
        // Owner-only wins if both invite bits are set; with neither set, as from 0x200 to 0, the
        // text announces the default.
        if (next & kOwnerInvites)
            return QCoreApplication::translate("MessageReceiver", "Group owner has enabled \"Owner Invite Only\", only group owner can invite members");
        if (next & kOwnerConfirms)
            return QCoreApplication::translate("MessageReceiver", "Group owner has enabled \"Owner Confirm Invite\", member invitations need be confirmed by owner");
        return QCoreApplication::translate("MessageReceiver", "Group owner has enabled default configuration, member can be invited by anyone");
    }
    qWarning() << "No difference between current config" << current << "and new config" << next;
    return QString();
}

// The new owner is known here only by id, so the name comes from the group's stored member data
// instead of a contact in the context.
QString NoticeTexts::ownerNoticeText(const proto::GroupContext &ctx, int64_t own) const
{
    if (ctx.owner_id() == own)
        return QCoreApplication::translate("MessageReceiver", "you become new group owner");
    return QCoreApplication::translate("MessageReceiver", "%1 becomes new group owner")
        .arg(DisplayName::cut(m_sources.memberDisplayName(ctx.group_id(), ctx.owner_id())));
}

// This text and the next take no own: every account reads the same third-person sentence, the one
// that acted included.
QString NoticeTexts::quitNoticeText(const proto::GroupContext &ctx) const
{
    return QCoreApplication::translate("MessageReceiver", "%1 has been quitted from this group").arg(memberNames(ctx, -1));
}

QString NoticeTexts::destroyedNoticeText(const proto::GroupContext &ctx) const
{
    return QCoreApplication::translate("MessageReceiver", "%1 have destroyed this group").arg(operatorName(ctx));
}

} // namespace velmora
