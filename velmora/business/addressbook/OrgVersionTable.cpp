/*
 * Remembers for each enterprise which address-book version was stored last. Storing first makes
 * sure that the row exists and then sets the version, while a lookup without a row answers -1. An
 * upgrade writes that same -1 into the existing rows, so callers see an upgraded row and a missing
 * one alike.
 */
#include "business/addressbook/OrgVersionTable.h"

#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

OrgVersionTable::OrgVersionTable(DBBase &db)
    : EnterpriseRowsTable(kVersion, QStringLiteral("org_version"), db)
{
}

bool OrgVersionTable::create()
{
    // book_group_id has no default, so a row inserted with only its enterprise_id holds NULL there
    // until the version is set.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\n"
        "\"enterprise_id\" INTEGER PRIMARY KEY NOT NULL,\n"
        "\"organization_version\" INTEGER,\n"
        "\"staff_version\" INTEGER,\n"
        "\"staff_groupId\" INTEGER,\n"
        "\"book_group_id\" INTEGER,\n"
        "\"force_update\" INTEGER DEFAULT '0',\n"
        "\"update_status\" INTEGER DEFAULT '0'\n"
        ")",
    };
    return createFromStatements("org_version", statements, 1);
}

// Returns the version reached, which is below kVersion when a statement fails. From 0x10000 both
// steps run and give 0x10002; if the second one fails, the result is 0x10001. Any other starting
// version comes back unchanged without a statement.
int32_t OrgVersionTable::upgrade(int32_t from)
{
    // Both steps (1.0 to 1.1, 1.1 to 1.2) forget the stored versions.
    for (const int32_t step : {0x10000, 0x10001}) {
        // The steps must stay in ascending order, because each one raises from to the value that
        // the next one tests.
        if (from != step)
            continue;
        qDebug().noquote() << "Upgrade" << tableName() << "from" << from << "to" << from + 1;
        QSqlQuery query = prepare(QStringLiteral("UPDATE %1 SET book_group_id = -1"));
        if (!DBBase::execQuery(query, __FILE__, __LINE__))
            return from;
        from = step + 1;
    }
    return from;
}

qint64 OrgVersionTable::bookGroupId(qint64 enterpriseId)
{
    QSqlQuery query = prepare(QStringLiteral("SELECT book_group_id FROM %1 WHERE enterprise_id=:enterprise_id"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next())
        return query.value(0).toLongLong();
    qCDebug(sensitiveCategory) << "enterprise" << enterpriseId << "no book_group_id found";
    return -1;
}

bool OrgVersionTable::storeBookGroupId(qint64 enterpriseId, qint64 bookGroupId)
{
    qCDebug(sensitiveCategory) << "Store enterprise " << enterpriseId << "groupVersion:" << bookGroupId;
    // No UPSERT in this SQLite: add the row when missing, then set the version.
    QSqlQuery insert = prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (enterprise_id) VALUES (:enterprise_id)"));
    insert.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    if (!DBBase::execQuery(insert, __FILE__, __LINE__))
        return false;
    // Until this runs, a new row reads as version 0 instead of -1, so both statements belong in
    // one transaction.
    QSqlQuery update = prepare(QStringLiteral("UPDATE %1 SET book_group_id=:book_group_id WHERE enterprise_id=:enterprise_id"));
    update.bindValue(QStringLiteral(":book_group_id"), bookGroupId);
    update.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    return DBBase::execQuery(update, __FILE__, __LINE__);
}

} // namespace velmora
