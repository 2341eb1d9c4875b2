/*
 * Stores one row per table name with that table's version, in a table that has a version of its
 * own through TableBase. setVersion writes a row and version reads it back, so create must have
 * succeeded first. Nothing is cached here: each call runs a new query.
 */
#include "business/db/VersionTable.h"

#include "business/db/DBBase.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVariant>

namespace velmora {

VersionTable::VersionTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("table_version"), db)
{
}

bool VersionTable::create()
{
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    // IF NOT EXISTS lets this run again on a database that has the table, keeping its rows.
    query.prepare(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS table_version (table_name TEXT PRIMARY KEY, version INTEGER)"));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

int32_t VersionTable::upgrade(int32_t from)
{
    return defaultUpgrade(from);
}

bool VersionTable::setVersion(const QString &table, int32_t version)
{
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    // The primary key on table_name makes a second write replace the row; the values follow the
    // column order in create.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO table_version VALUES (:table_name, :version)"));
    query.bindValue(QStringLiteral(":table_name"), table);
    query.bindValue(QStringLiteral(":version"), version);
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return false;
    qDebug() << "Update table(" << table << ") version to" << version;
    return true;
}

int32_t VersionTable::version(const QString &table)
{
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT version FROM table_version WHERE table_name=:table_name"));
    query.bindValue(QStringLiteral(":table_name"), table);
    if (DBBase::execQuery(query, __FILE__, __LINE__) && query.next()) {
        const int32_t version = query.value(QStringLiteral("version")).toInt();
        qDebug() << "Table(" << table << ") version:" << version;
        return version;
    }
    qWarning() << "No version of table" << table;
    // Reached both when the query fails and when the table has no row, so callers cannot tell
    // these apart.
    return -1;
}

} // namespace velmora
