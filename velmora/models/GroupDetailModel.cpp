/*
 * Shows one open group at a time and filters service events by it. loadGroupDetail empties the
 * rows and asks the service to sort the members; the rows arrive later through
 * onGroupMemberSortFinish, which also derives the owner. Settings are not cached: their getters
 * ask the service for m_groupId, so a change event only has to emit the matching notify signal.
 * The setters read the current configuration, alter their own bits and send old and new values
 * together, leaving the model's state as it was.
 */
#include "models/GroupDetailModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "util/DisplayName.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

namespace {

ChatGroupService *groups()
{
    return ChatGroupService::instance();
}

QString hex(quint64 value)
{
    // Pads to at least eight digits, so 0x210 is logged as 00000210.
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

GroupDetailModel::GroupDetailModel(QObject *parent) : QAbstractListModel(parent)
{
    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::appLogin, this, &GroupDetailModel::onAppLogin);
    connect(app, &AppSignals::appLogout, this, &GroupDetailModel::onAppLogout);
    ChatGroupService *service = groups();
    connect(service, &ChatGroupService::groupMemberUpdated, this, &GroupDetailModel::onGroupMemberUpdated);
    connect(service, &ChatGroupService::groupManageUpdated, this, &GroupDetailModel::onGroupManageUpdated);
    connect(service, &ChatGroupService::groupNameUpdated, this, &GroupDetailModel::onGroupNameUpdated);
    connect(service, &ChatGroupService::memberSortFinish, this, &GroupDetailModel::onGroupMemberSortFinish);
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &GroupDetailModel::onPersonalPortraitUpdated);
}

int GroupDetailModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_members.size();
}

QVariant GroupDetailModel::data(const QModelIndex &index, int role) const
{
    // Rejects an invalid index, one with a parent, and a row or column out of range, so the at()
    // below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const VmGroupMemberInfo &member = m_members.at(index.row());
    switch (role) {
    case NameRole:
        return DisplayName::cut(member.name);
    case IdRole:
        return member.accountId;
    case OwnerRole:
        return member.accountId == m_ownerId;
    case PortraitRole:
        // Portrait and activation are looked up at each read, while name and letter come from the
        // entry delivered by the last sort.
        return PortraitService::instance()->personalPortrait(member.accountId);
    case DialogTypeRole:
        return 1;
    case LetterRole:
        return member.sortKey;
    case ActiveRole:
        return AccountService::instance()->isActive(member.accountId);
    default:
        qWarning() << "Unknown group role" << role;
        return QVariant();
    }
}

QHash<int, QByteArray> GroupDetailModel::roleNames() const
{
    return {{NameRole, "name"},         {IdRole, "id"},         {OwnerRole, "owner"},   {PortraitRole, "portrait"},
            {DialogTypeRole, "dialog_type"}, {LetterRole, "letter"}, {ActiveRole, "active"}};
}

bool GroupDetailModel::isOwnerModifyName() const
{
    return groups()->isOwnerOnlyRename(m_groupId);
}

int GroupDetailModel::groupInviteMode() const
{
    return groups()->groupInviteMode(m_groupId);
}

bool GroupDetailModel::isGroupShow() const
{
    return groups()->memberConfiguration(m_groupId);
}

QString GroupDetailModel::remarkName() const
{
    return DisplayName::cut(groups()->memberRemarkName(m_groupId, m_account));
}

bool GroupDetailModel::isEnterpriseGroup() const
{
    // Type 1 is the enterprise group, the same value for which GroupModel applies the limit of
    // 1000.
    return groups()->groupType(m_groupId) == 1;
}

bool GroupDetailModel::isGroupOwnerConfirm() const
{
    // Invite modes 0 and 1 give true, 2 and above false.
    return groupInviteMode() < 2;
}

QString GroupDetailModel::groupName() const
{
    return DisplayName::cut(groups()->groupName(m_groupId));
}

void GroupDetailModel::onAppLogin(int64_t account)
{
    m_account = account;
}

void GroupDetailModel::onAppLogout()
{
    m_account = -1;
}

void GroupDetailModel::resetMembers(const QList<VmGroupMemberInfo> &members)
{
    // The list must change between these two calls, because attached views drop their indexes at
    // the start and count the rows again at the end.
    beginResetModel();
    m_members = members;
    endResetModel();
}

void GroupDetailModel::loadGroupDetail(qint64 groupId, bool force)
{
    Q_UNUSED(force)
    qDebug() << "load group members";
    // Flag and group id are set before the sort is requested, since onGroupMemberSortFinish drops
    // a result that fails isOpenGroup. The old rows go first, so they are not shown under the new
    // group while the sort runs; an owner id of -1 marks the owner as not yet known.
    m_open = true;
    resetMembers({});
    m_ownerId = -1;
    m_groupId = groupId;
    groups()->sortGroupMembers(groupId);
}

void GroupDetailModel::closeGroupDetail()
{
    qDebug() << "close group detail";
    // From here on a sort still under way, or another late event for this group, fails isOpenGroup
    // and cannot fill the closed model again.
    m_open = false;
    resetMembers({});
    m_ownerId = -1;
    m_groupId = -1;
}

void GroupDetailModel::refresh()
{
    qCDebug(sensitiveCategory) << "Refreshing groupdetailmodel onGroupDetailUpdated";
    // Announces all properties first, including isOwner, which shares groupManageChange; the reset
    // then makes views fetch each row again, with its portrait and activation.
    emit groupManageChange();
    emit groupNameChange();
    beginResetModel();
    endResetModel();
}

void GroupDetailModel::onGroupMemberSortFinish(int64_t groupId, QList<VmGroupMemberInfo> members)
{
    if (!isOpenGroup(groupId))
        return;
    qCDebug(sensitiveCategory) << "group members sort finish" << groupId;
    m_members = members;
    // first() needs a non-empty list. The owner is recognised only by position: if the first entry
    // has account 7 and the user is 7, isOwner becomes true. An empty result leaves owner id and
    // flag as they were.
    if (!m_members.isEmpty()) {
        m_ownerId = m_members.first().accountId;
        m_isOwner = m_ownerId == m_account;
    }
    refresh();
}

void GroupDetailModel::onGroupDetailUpdated()
{
    refresh();
}

void GroupDetailModel::onGroupMemberUpdated(int64_t groupId)
{
    if (!isOpenGroup(groupId))
        return;
    qCDebug(sensitiveCategory) << "onGroupMemberUpdated";
    // Reloads everything rather than patching rows, so the list is empty until the new sort result
    // arrives.
    loadGroupDetail(groupId);
}

void GroupDetailModel::onGroupManageUpdated(int64_t groupId)
{
    // Nothing has to be stored: the notify signal makes bindings call the getters, which read the
    // new values from the service.
    if (isOpenGroup(groupId))
        emit groupManageChange();
}

void GroupDetailModel::onGroupNameUpdated(int64_t groupId)
{
    if (isOpenGroup(groupId))
        emit groupNameChange();
}

void GroupDetailModel::onPersonalPortraitUpdated(int64_t accountId)
{
    if (!m_open)
        return;
    for (int row = 0; row < m_members.size(); ++row) {
        if (m_members.at(row).accountId != accountId)
            continue;
        const QModelIndex changed = index(row);
        // Only this row's portrait is announced, which spares a full reset and keeps scroll
        // position and delegates. The search ends at the first match, so an account is expected
        // once in the list.
        emit dataChanged(changed, changed, {PortraitRole});
        return;
    }
}

quint64 GroupDetailModel::withInviteMode(quint64 configuration, bool confirm)
{
    // Both mode bits are cleared before one may be set, so the old mode cannot linger. 0x110 with
    // confirm true becomes 0x010, then 0x210; with confirm false it stays 0x010.
    return (configuration & ~kInviteModeBits) | (confirm ? kInviteConfirmBit : 0);
}

quint64 GroupDetailModel::withOwnerRename(quint64 configuration, bool ownerOnly)
{
    // 0x200 with ownerOnly true becomes 0x210, and 0x210 with false returns to 0x200; the invite
    // bits are not touched.
    return ownerOnly ? configuration | kOwnerRenameBit : configuration & ~kOwnerRenameBit;
}

void GroupDetailModel::updateConfiguration(quint64 configuration, quint64 updated, const char *success,
                                           const char *failure)
{
    qCDebug(sensitiveCategory) << "CURR:" << hex(updated);
    // The callbacks capture this copy instead of the model, so they log the group the request was
    // for even if another has been opened since, and they do not need the model to be alive. The
    // two texts are captured as bare pointers and must outlive the request, which the string
    // literals of the callers do.
    const qint64 groupId = m_groupId;
    groups()->updateGroupConfiguration(
        groupId, m_account, configuration, updated,
        [success, groupId] { qCDebug(sensitiveCategory) << success << groupId; },
        [failure, groupId] { qCDebug(sensitiveCategory) << failure << groupId; });
}

void GroupDetailModel::setGroupInviteMode(bool status)
{
    qCDebug(sensitiveCategory) << "set group invite mode status: " << status << m_groupId;
    // Read afresh for each change, so that the other bits sent back are the service's current
    // ones.
    const quint64 configuration = groups()->groupConfiguration(m_groupId);
    qCDebug(sensitiveCategory) << "CURR:" << hex(configuration) << "STATUS:" << status;
    updateConfiguration(configuration, withInviteMode(configuration, status), "update group invite success groupId:",
                        "update group invite failed groupId:");
}

void GroupDetailModel::setOnlyOwnerModify(bool status)
{
    qCDebug(sensitiveCategory) << "set only Owner modify status: " << status << m_groupId;
    const quint64 configuration = groups()->groupConfiguration(m_groupId);
    qCDebug(sensitiveCategory) << "CURR:" << hex(configuration) << "STATUS:" << status;
    updateConfiguration(configuration, withOwnerRename(configuration, status),
                        "update group owner modify success groupId:", "update group owner modify failed groupId:");
}

void GroupDetailModel::setGroupShow(bool status)
{
    qCDebug(sensitiveCategory) << "set address show status: " << status;
}

} // namespace velmora
