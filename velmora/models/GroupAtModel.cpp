/*
 * Keeps the rows and the highlighted index of a mention list and turns the highlighted row into
 * text. load and search replace m_entries inside one model reset, drop the user's own entry and,
 * unless a search found nothing, highlight the last row. The names of real members are not taken
 * from m_entries but asked from the service by m_groupId, so load has to set the group before
 * search or atAgreement() can use it. The selection methods only move m_activeItem and signal; the
 * receiver of groupAtCompleted then fetches the text itself.
 */
#include "models/GroupAtModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/group/ChatGroupService.h"
#include "util/DisplayName.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

namespace {

QString mentionMarkup(int64_t groupId, int64_t accountId)
{
    // The name Ann with id 42 gives "@Ann", \x06, "(42)", \x05. The escape \x06 ends at the
    // bracket because "(" is no hex digit; a hex digit placed there would be read as part of the
    // escape.
    return QStringLiteral("@%1\x06(%2)\x05")
        .arg(ChatGroupService::instance()->memberDisplayName(groupId, accountId, true))
        .arg(accountId);
}

} // namespace

GroupAtModel::GroupAtModel(QObject *parent) : QAbstractListModel(parent)
{
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &GroupAtModel::onAppLogin);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &GroupAtModel::onAppLogout);
    connect(ChatGroupService::instance(), &ChatGroupService::groupMemberUpdated, this,
            &GroupAtModel::onGroupMemberUpdated);
}

int GroupAtModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

QHash<int, QByteArray> GroupAtModel::roleNames() const
{
    return {{IdRole, "id"}, {NameRole, "name"}, {ActiveRole, "active"}};
}

QVariant GroupAtModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const VmGroupMemberInfo &entry = m_entries.at(index.row());
    // The "all members" row is no account, so its name comes from the entry and it counts as
    // active without a lookup.
    const bool all = entry.accountId == kAllMembersId;
    switch (role) {
    case IdRole: return QVariant::fromValue<qint64>(entry.accountId);
    case NameRole:
        return all ? entry.name
                   : DisplayName::cut(ChatGroupService::instance()->memberDisplayName(m_groupId, entry.accountId, false));
    case ActiveRole: return all || AccountService::instance()->isActive(entry.accountId);
    default: return {};
    }
}

// Emits no row signals, so it may run only between beginResetModel and endResetModel.
void GroupAtModel::dropOwnEntry()
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).accountId == m_account) {
            m_entries.removeAt(i);
            return;
        }
    }
}

void GroupAtModel::showFromLast()
{
    // Set before the reset ends, so that views reacting to the reset already read the new index.
    // Four rows give index 3.
    m_activeItem = m_entries.size() - 1;
    endResetModel();
    emit activeItemChanged();
}

void GroupAtModel::load(int64_t groupId)
{
    beginResetModel();
    m_searchText.clear();
    qCDebug(sensitiveCategory) << "Load group members for group" << groupId;
    m_entries = ChatGroupService::instance()->groupMembers(groupId);
    m_groupId = groupId;
    // Must run before the "all members" row is added: while nobody is logged in m_account is -1,
    // the same value as kAllMembersId, and that row would be removed.
    dropOwnEntry();
    VmGroupMemberInfo all;
    all.accountId = kAllMembersId;
    all.name = tr("all members");
    m_entries.prepend(all);
    showFromLast();
}

void GroupAtModel::search(const QString &name)
{
    beginResetModel();
    m_searchText = name;
    qCDebug(sensitiveCategory) << "search " << name << "group members for group" << m_groupId;
    m_entries = ChatGroupService::instance()->searchMembers(name, m_groupId);
    dropOwnEntry();
    // With no hits m_activeItem keeps its old value and no change is announced; atAgreement() then
    // finds the index outside the empty list and returns empty text.
    if (m_entries.isEmpty())
        endResetModel();
    else
        showFromLast();
}

void GroupAtModel::next()
{
    // The highlight stops at the last row instead of wrapping; with no rows the bound is -1, so
    // nothing moves.
    if (m_activeItem >= m_entries.size() - 1)
        return;
    ++m_activeItem;
    qDebug() << "next:" << m_activeItem;
    emit activeItemChanged();
}

void GroupAtModel::prev()
{
    if (m_activeItem <= 0)
        return;
    --m_activeItem;
    qDebug() << "prev:" << m_activeItem;
    emit activeItemChanged();
}

void GroupAtModel::setActivateItem(int index)
{
    // The index is stored unchecked; atAgreement() does the range check when the text is wanted.
    m_activeItem = index;
    emit activeItemChanged();
}

void GroupAtModel::clickItemByKey()
{
    emit groupAtCompleted();
}

void GroupAtModel::clickItemByMouse(int index)
{
    // The highlight moves before groupAtCompleted, since a receiver that calls atAgreement() gets
    // the highlighted row.
    m_activeItem = index;
    emit activeItemChanged();
    emit groupAtCompleted();
}

QString GroupAtModel::atAgreement() const
{
    if (m_activeItem < 0 || m_activeItem >= m_entries.size())
        return {};
    const int64_t id = m_entries.at(m_activeItem).accountId;
    // The whole-group mention is plain text without the id part or control characters.
    if (id == kAllMembersId)
        return QLatin1Char('@') + tr("all members");
    return mentionMarkup(m_groupId, id);
}

QString GroupAtModel::atAgreement(int64_t groupId, int64_t accountId) const
{
    return mentionMarkup(groupId, accountId);
}

QString GroupAtModel::atName(const QVariant &groupIdVar, const QVariant &accountIdVar) const
{
    const qint64 groupId = groupIdVar.toLongLong();
    const qint64 accountId = accountIdVar.toLongLong();
    // A variant that does not convert to a number becomes 0 and so gives empty text, as does a
    // call while logged out.
    if (m_account == -1 || groupId == 0 || accountId == 0)
        return {};
    return QLatin1Char('@') + ChatGroupService::instance()->memberDisplayName(groupId, accountId, false);
}

void GroupAtModel::onAppLogin(int64_t account)
{
    m_account = account;
}

void GroupAtModel::onAppLogout()
{
    m_account = -1;
}

void GroupAtModel::onGroupMemberUpdated(int64_t)
{
}

void GroupAtModel::onGroupAtUpdated()
{
    // No row changes here; the empty reset makes views read the names and activation again.
    beginResetModel();
    endResetModel();
}

} // namespace velmora
