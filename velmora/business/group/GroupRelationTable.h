#pragma once
// "group_relation": one row per group and member ever seen, with status 0 while the
// account is a member and 1 once it left or was removed. Whether a member is current is
// decided here; the member cards are in "member_info".
//
// Writers run inside GroupDB's transactions and return false at the first statement that
// fails (logged by DBBase::execQuery), so that the transaction is rolled back whole.
// Readers are called from any thread on its own connection and give 0 when a statement
// fails.

#include "business/db/TableBase.h"
#include "business/proto/MessageSignal.pb.h"

#include <QtGlobal>

namespace velmora {

class GroupRelationTable : public TableBase {
public:
    explicit GroupRelationTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override;

    bool deleteGroupRelations(qint64 groupId);
    bool deleteRelationsOfGroups(const proto::GroupList &list);
    int activeMemberCount(qint64 groupId);
    // Sets status on the existing rows of the listed members; creates none.
    bool setMembersStatus(const proto::GroupContext &group, int status);
    bool addRelation(qint64 groupId, qint64 memberId);
    // Inserts or replaces (group, member, status 0) for each listed member.
    bool storeRelations(const proto::GroupContext &group);
    bool storeRelationsOfGroups(const proto::GroupList &list);

private:
    bool deleteWhereGroup(const QList<qint64> &groupIds);
};

} // namespace velmora
