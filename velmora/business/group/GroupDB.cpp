/*
 * Joins the three tables' single-table writes into composites that succeed or fail as one. Each
 * composite hands inTransaction a chain of table calls joined by &&, so the first false skips the
 * remaining calls and has the transaction rolled back. Replacing a group deletes its old rows
 * before inserting the new ones, which also drops members the new record no longer lists.
 */
#include "business/group/GroupDB.h"

#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

GroupDB::GroupDB()
    : DBBase(QStringLiteral("group"))
    , m_groups(*this)
    , m_members(*this)
    , m_relations(*this)
{
}

GroupDB::~GroupDB() = default;

bool GroupDB::createTables()
{
    // The count passed below must equal the length of this array.
    TableBase *const tables[] = {&m_groups, &m_members, &m_relations};
    return DBBase::createTables(tables, 3);
}

bool GroupDB::inTransaction(const std::function<bool()> &steps)
{
    if (!beginTransaction())
        return false;
    const bool done = steps();
    // endTransaction stands first so that it also runs when the steps failed; with the operands
    // swapped, && would skip it and leave the transaction open.
    return endTransaction(done) && done;
}

bool GroupDB::storeGroup(const proto::GroupContext &group)
{
    return inTransaction([&] {
        const qint64 id = group.group_id();
        qCDebug(sensitiveCategory) << "store group " << id;
        return m_groups.deleteGroup(id) && m_groups.storeGroup(group) && m_members.deleteGroupMembers(id)
            && m_members.storeMembers(group) && m_relations.deleteGroupRelations(id)
            && m_relations.storeRelations(group);
    });
}

bool GroupDB::storeGroups(const proto::GroupList &list)
{
    return inTransaction([&] {
        return m_groups.deleteGroups(list) && m_groups.storeGroups(list) && m_relations.deleteRelationsOfGroups(list)
            && m_relations.storeRelationsOfGroups(list) && m_members.deleteMembersOfGroups(list)
            && m_members.storeMembersOfGroups(list);
    });
}

bool GroupDB::storeGroupMembers(const proto::GroupContext &group)
{
    qDebug() << "store exist group members";
    // With no delete first, members the record does not list keep their rows.
    return inTransaction([&] { return m_members.storeMembers(group) && m_relations.storeRelations(group); });
}

bool GroupDB::deleteGroup(qint64 groupId)
{
    return inTransaction([&] {
        return m_groups.deleteGroup(groupId) && m_relations.deleteGroupRelations(groupId)
            && m_members.deleteGroupMembers(groupId);
    });
}

bool GroupDB::setMembersStatus(const proto::GroupContext &group, int status)
{
    return inTransaction([&] { return m_relations.setMembersStatus(group, status); });
}

bool GroupDB::deactivateGroupsNotIn(const QList<qint64> &keep)
{
    return inTransaction([&] { return m_groups.deactivateGroupsNotIn(keep); });
}

} // namespace velmora
