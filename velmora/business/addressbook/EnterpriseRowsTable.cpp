/*
 * Removes enterprises' rows from one table, the name of which comes from tableName(), and collects
 * the ids such deletions work on. Statements are written with %1 for the table and pass through
 * prepare(), so the same SQL serves whichever table the object stands for. Failures come back as
 * false or an empty optional, and nothing here opens a transaction or rolls back.
 */
#include "business/addressbook/EnterpriseRowsTable.h"

#include "business/db/SqlText.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSet>
#include <QVariant>

namespace velmora {

QSqlQuery EnterpriseRowsTable::prepare(const QString &statement) const
{
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    // Only the table name is put in as text, since SQL cannot bind an identifier; values stay
    // placeholders for the caller to bind.
    query.prepare(QString(statement).replace(QStringLiteral("%1"), tableName()));
    return query;
}

bool EnterpriseRowsTable::deleteEnterprise(qint64 enterpriseId)
{
    qCDebug(sensitiveCategory) << "Delete enterprise:" << enterpriseId << "from" << tableName();
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE enterprise_id=:id"));
    query.bindValue(QStringLiteral(":id"), enterpriseId);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

bool EnterpriseRowsTable::syncEnterprises(const QList<qint64> &keep)
{
    qCDebug(sensitiveCategory) << "sych enterprise info :" << keep << "in" << tableName();
    if (keep.size() > kMaxBoundValues) {
        // Too many ids for one statement: delete the stored enterprises that are not kept.
        const std::optional<QList<qint64>> doomed = storedEnterprisesExcept(keep);
        // No value means the read failed, which must not pass for an empty list, meaning nothing
        // to delete.
        if (!doomed)
            return false;
        for (const qint64 id : *doomed) {
            // Stops at the first failure; enterprises deleted before it are not restored here.
            if (!deleteEnterprise(id))
                return false;
        }
        return true;
    }
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE enterprise_id NOT IN(")
                              + placeholderList(keep.size()) + QLatin1Char(')'));
    // Positional binding counts from 0, so the placeholders must number exactly keep.size().
    for (int i = 0; i < keep.size(); ++i)
        query.bindValue(i, keep.at(i));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

std::optional<QList<qint64>> EnterpriseRowsTable::storedEnterprisesExcept(const QList<qint64> &keep) const
{
    QSqlQuery query = prepare(QStringLiteral("SELECT DISTINCT enterprise_id FROM %1"));
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return std::nullopt;
    // A set keeps each lookup cheap, as this path runs for long keep lists. With 3 and 5 kept and
    // 3 and 7 stored, only 7 is returned.
    const QSet<qint64> kept(keep.cbegin(), keep.cend());
    QList<qint64> others;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        if (!kept.contains(id))
            others.append(id);
    }
    return others;
}

bool EnterpriseRowsTable::deleteEach(const QString &statement, qint64 enterpriseId, const QVector<qint64> &ids) const
{
    if (ids.isEmpty())
        return true;
    QSqlQuery query = prepare(statement);
    // Bound once for the whole run; the lambda rebinds only :id, so the statement must name both
    // placeholders.
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    return runEach(query, ids, [](QSqlQuery &q, qint64 id) { q.bindValue(QStringLiteral(":id"), id); });
}

QVector<qint64> EnterpriseRowsTable::idsOf(const google::protobuf::RepeatedPtrField<proto::Sector> &sectors)
{
    // Order and duplicates are carried over as they come.
    QVector<qint64> ids;
    ids.reserve(sectors.size());
    for (const proto::Sector &sector : sectors)
        ids.append(sector.sector_id());
    return ids;
}

QVector<qint64> EnterpriseRowsTable::idsOf(const google::protobuf::RepeatedPtrField<proto::Staff> &staff)
{
    QVector<qint64> ids;
    ids.reserve(staff.size());
    for (const proto::Staff &member : staff)
        ids.append(member.staff_id());
    return ids;
}

QVector<qint64> EnterpriseRowsTable::idsOf(const google::protobuf::RepeatedField<int64_t> &ids)
{
    return QVector<qint64>(ids.begin(), ids.end());
}

} // namespace velmora
