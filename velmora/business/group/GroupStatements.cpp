/*
 * Prepares SQL on a DBBase connection and runs it once, per group id or per listed member, handing
 * back false at the first failure.
 */
#include "business/group/GroupStatements.h"

#include "business/db/DBBase.h"

namespace velmora::groupdb {

QSqlQuery prepare(DBBase &db, const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.prepare(sql);
    return query;
}

QVariant textValue(const QString &text)
{
    // Qt binds a null QString as NULL, so QString() is swapped for a non-null empty literal; other
    // texts pass unchanged.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

bool exec(QSqlQuery &query)
{
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

QList<qint64> groupIds(const proto::GroupList &list)
{
    QList<qint64> ids;
    ids.reserve(list.groups_size());
    for (const proto::GroupContext &group : list.groups())
        ids.append(group.group_id());
    return ids;
}

bool runPerGroup(QSqlQuery &query, const QList<qint64> &ids)
{
    for (const qint64 id : ids) {
        query.bindValue(QStringLiteral(":group_id"), id);
        if (!exec(query))
            return false;
    }
    return true;
}

bool runPerMember(QSqlQuery &query, const proto::GroupContext &group, const MemberBinder &bind)
{
    for (const proto::Contact &member : group.members()) {
        // Bound values stay from the previous run, so bind has to set whatever differs between
        // members.
        bind(query, group, member);
        if (!exec(query))
            return false;
    }
    return true;
}

} // namespace velmora::groupdb
