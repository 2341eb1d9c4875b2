#pragma once
// The signed-in account's encrypted "group" database: the groups (GroupInfoTable), their
// member cards (MemberInfoTable) and the group-to-member relations (GroupRelationTable).
// The chat-group service owns the one instance and is its only user; it prepares the
// tables at every sign-in and then calls it from its own thread, the HTTP control thread,
// the message thread, the GUI thread and pool threads, each on that thread's connection.
//
// Composite writes run in one transaction: they take effect whole, or, when a statement
// fails (it is logged), are rolled back whole and return false. The forwarders below them
// run without a transaction of their own.

#include "business/db/DBBase.h"
#include "business/group/GroupInfoTable.h"
#include "business/group/GroupRelationTable.h"
#include "business/group/MemberInfoTable.h"

#include <functional>

namespace velmora {

class GroupDB : public DBBase {
public:
    GroupDB();
    ~GroupDB() override;

    // Creates or upgrades the tables in one transaction; false when that fails.
    bool createTables();

    // Replaces the group's row, member cards and relations by what the record lists.
    bool storeGroup(const proto::GroupContext &group);
    // The same for every group of the list.
    bool storeGroups(const proto::GroupList &list);
    // Adds or refreshes the listed members; removes nobody and leaves the group's row.
    bool storeGroupMembers(const proto::GroupContext &group);
    bool deleteGroup(qint64 groupId);
    bool setMembersStatus(const proto::GroupContext &group, int status);
    // Sets status 1 on every active group not in keep (nothing when keep is empty).
    bool deactivateGroupsNotIn(const QList<qint64> &keep);

    bool setGroupStatus(qint64 groupId, int status) { return m_groups.setGroupStatus(groupId, status); }
    bool setGroupConfiguration(qint64 groupId, qint64 configuration)
    {
        return m_groups.setGroupConfiguration(groupId, configuration);
    }
    bool renameGroup(qint64 groupId, const QString &name) { return m_groups.renameGroup(groupId, name); }
    bool setGroupOwner(qint64 groupId, qint64 ownerId) { return m_groups.setGroupOwner(groupId, ownerId); }
    bool updateMemberRemarkNames(const proto::GroupContext &group) { return m_members.updateRemarkNames(group); }

    QString groupName(qint64 groupId) { return m_groups.groupName(groupId); }
    bool memberConfiguration(qint64 groupId) { return m_groups.memberConfiguration(groupId); }
    QSet<qint64> activeGroupIds() { return m_groups.activeGroupIds(); }
    bool isGroupActive(qint64 groupId) { return m_groups.isGroupActive(groupId); }
    quint64 groupConfiguration(qint64 groupId) { return m_groups.groupConfiguration(groupId); }
    GroupTypeAndEnterprise groupTypeAndEnterprise(qint64 groupId) { return m_groups.groupTypeAndEnterprise(groupId); }
    int inviteMode(qint64 groupId) { return m_groups.inviteMode(groupId); }
    bool isOwnerOnlyRename(qint64 groupId) { return m_groups.isOwnerOnlyRename(groupId); }
    int groupType(qint64 groupId) { return m_groups.groupType(groupId); }
    QString memberRemarkName(qint64 groupId, qint64 accountId)
    {
        return m_members.memberRemarkName(groupId, accountId);
    }

    GroupInfoTable &groupTable() { return m_groups; }
    MemberInfoTable &memberTable() { return m_members; }
    GroupRelationTable &relationTable() { return m_relations; }

private:
    // Runs steps in a transaction, committed only when they return true.
    bool inTransaction(const std::function<bool()> &steps);

    GroupInfoTable m_groups;
    MemberInfoTable m_members;
    GroupRelationTable m_relations;
};

} // namespace velmora
