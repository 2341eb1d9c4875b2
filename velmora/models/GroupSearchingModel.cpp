/*
 * Lists the members of one group that match a keyword. A row stores what the service's search
 * returned, but data() takes only the account id from it and asks the services for name, portrait
 * and activity at each read. activateGroup() only sets the id that later searches and name lookups
 * use, so it must come before search().
 */
#include "models/GroupSearchingModel.h"

#include "business/account/AccountService.h"
#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "util/DisplayName.h"
#include "util/SearchKeyword.h"

#include <QDebug>

namespace velmora {

GroupSearchingModel::GroupSearchingModel(ChatGroupService *service, QObject *parent)
    : QAbstractListModel(parent), m_service(service)
{
}

int GroupSearchingModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : m_members.size();
}

QHash<int, QByteArray> GroupSearchingModel::roleNames() const
{
    return {{SearchNameRole, "search_name"},
            {AccountIdRole, "account_id"},
            {PortraitRole, "portrait"},
            {DialogTypeRole, "dialog_type"},
            {ActiveRole, "active"}};
}

QVariant GroupSearchingModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_members.size())
        return {};
    const qint64 accountId = m_members.at(index.row()).accountId;
    switch (role) {
    case SearchNameRole: return DisplayName::cut(m_service->memberDisplayName(m_groupId, accountId, false));
    case AccountIdRole: return QVariant::fromValue<qint64>(accountId);
    case PortraitRole: return PortraitService::instance()->personalPortrait(accountId);
    case DialogTypeRole: return 1;
    case ActiveRole: return AccountService::instance()->isActive(accountId);
    default:
        qWarning() << "Unknown group role" << role;
        return {};
    }
}

void GroupSearchingModel::search(const QString &name)
{
    beginResetModel();
    m_members.clear();
    // A keyword with nothing left after stripping ends with an empty list, and the service is not
    // asked.
    m_keyword = stripSpecialCharacters(name);
    if (!m_keyword.isEmpty())
        m_members = m_service->searchMembers(m_keyword, m_groupId);
    endResetModel();
}

} // namespace velmora
