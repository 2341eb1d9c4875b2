/*
 * Keeps the group_relation rows of members and their status: storing marks the listed members as
 * current, setMembersStatus changes rows that are already there, and the deletes drop whole
 * groups. Bulk stores reuse one SqlCipherBatch over kInsert, while the other statements go through
 * the QSqlQuery helpers of groupdb. No method here opens a transaction, so a store that fails
 * halfway leaves the rows it already wrote to the caller's rollback.
 */
#include "business/group/GroupRelationTable.h"

#include "business/db/DBBase.h"
#include "business/group/GroupStatements.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

namespace {

// The index needs its table, so the table comes first. Being unique over (group_id, member_id),
// the index is also what makes kInsert replace a row instead of adding a second one.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, group_id INTEGER, member_id INTEGER, "
    "status INTEGER DEFAULT 0)",
    "CREATE UNIQUE INDEX IF NOT EXISTS group_relation_group_id_member_id ON %1 (group_id, member_id)",
};

const QString kDeleteOfGroup = QStringLiteral("DELETE FROM group_relation WHERE group_id=:group_id");
// A replaced row takes the literal status 0, so storing is also how a former member becomes
// current again: with (7, 42, 1) in the table, inserting 7 and 42 leaves (7, 42, 0).
const QString kInsert = QStringLiteral("INSERT OR REPLACE INTO group_relation (group_id, member_id, status) "
                                       "VALUES (?, ?, 0)");

void bindRelation(QSqlQuery &query, const proto::GroupContext &group, const proto::Contact &member)
{
    query.bindValue(QStringLiteral(":group_id"), qint64(group.group_id()));
    query.bindValue(QStringLiteral(":member_id"), qint64(member.account_id()));
}

// Stores one relation per listed member of group, with the status 0.
bool insertRelations(platform::SqlCipherBatch &insert, const proto::GroupContext &group)
{
    // The group id is bound once and has to stay bound from run to run; the loop changes position
    // 2 alone. With no members listed nothing runs and the result is true.
    insert.bind(1, group.group_id());
    for (const proto::Contact &member : group.members()) {
        insert.bind(2, member.account_id());
        if (!DBBase::runBatch(insert, __FILE__, __LINE__))
            return false;
    }
    return true;
}

} // namespace

GroupRelationTable::GroupRelationTable(DBBase &db)
    : TableBase(0x10000, QStringLiteral("group_relation"), db)
{
}

bool GroupRelationTable::create()
{
    return createFromStatements("group_relation", kCreateStatements, 2);
}

int32_t GroupRelationTable::upgrade(int32_t from)
{
    return defaultUpgrade(from);
}

bool GroupRelationTable::deleteGroupRelations(qint64 groupId)
{
    qDebug() << "Delete all members  relations of group";
    return deleteWhereGroup({groupId});
}

bool GroupRelationTable::deleteRelationsOfGroups(const proto::GroupList &list)
{
    return deleteWhereGroup(groupdb::groupIds(list));
}

bool GroupRelationTable::deleteWhereGroup(const QList<qint64> &groupIds)
{
    QSqlQuery query = groupdb::prepare(db(), kDeleteOfGroup);
    return groupdb::runPerGroup(query, groupIds);
}

int GroupRelationTable::activeMemberCount(qint64 groupId)
{
    QSqlQuery query = groupdb::prepare(
        db(), QStringLiteral("SELECT count(*) FROM group_relation WHERE group_id=:group_id AND status=0"));
    query.bindValue(QStringLiteral(":group_id"), groupId);
    // count(*) yields a row even for a group without relations, so a missing row means a failure
    // and not an empty group.
    if (!groupdb::exec(query) || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool GroupRelationTable::setMembersStatus(const proto::GroupContext &group, int status)
{
    QSqlQuery query = groupdb::prepare(db(), QStringLiteral("UPDATE group_relation SET status=:status "
                                                            "WHERE group_id=:group_id AND member_id=:member_id"));
    // An UPDATE that matches no row still succeeds, so true does not tell that a listed member had
    // a relation.
    return groupdb::runPerMember(query, group, [status](QSqlQuery &q, const proto::GroupContext &g,
                                                        const proto::Contact &member) {
        qCDebug(sensitiveCategory) << "set  group :" << g.group_id() << " member :" << member.account_id()
                                   << " status: " << status;
        bindRelation(q, g, member);
        q.bindValue(QStringLiteral(":status"), status);
    });
}

bool GroupRelationTable::addRelation(qint64 groupId, qint64 memberId)
{
    QSqlQuery query = groupdb::prepare(db(), kInsert);
    query.addBindValue(groupId);
    query.addBindValue(memberId);
    return groupdb::exec(query);
}

bool GroupRelationTable::storeRelations(const proto::GroupContext &group)
{
    platform::SqlCipherBatch insert = db().createBatch(kInsert, __FILE__, __LINE__);
    return insertRelations(insert, group);
}

bool GroupRelationTable::storeRelationsOfGroups(const proto::GroupList &list)
{
    // One prepared insert serves the whole list; insertRelations binds position 1 anew for each
    // group.
    platform::SqlCipherBatch insert = db().createBatch(kInsert, __FILE__, __LINE__);
    for (const proto::GroupContext &group : list.groups()) {
        if (!insertRelations(insert, group))
            return false;
    }
    return true;
}

} // namespace velmora
