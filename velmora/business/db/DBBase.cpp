/*
 * Forwards a store's statements and transactions to DatabaseService under the database's name, and
 * brings its tables to the version the code expects. At sign-in createTables opens one
 * transaction, passes the version table and then the store's tables through upgradeTable, and
 * commits. Failures to open or commit are reported as an unusable store, whereas a version that
 * cannot be used stops the program.
 */
#include "business/db/DBBase.h"

#include "business/db/DatabaseService.h"
#include "business/db/TableBase.h"

#include <QDebug>
#include <QSqlError>
#include <QVariant>

namespace velmora {

// The version table receives this object while it is still being built; m_name is declared before
// it and is therefore already set.
DBBase::DBBase(const QString &name)
    : m_name(name)
    , m_versionTable(*this)
{
}

DBBase::~DBBase() = default;

bool DBBase::beginTransaction()
{
    return DatabaseService::instance()->beginTransaction(m_name);
}

bool DBBase::endTransaction(bool commit)
{
    return DatabaseService::instance()->endTransaction(m_name, commit);
}

QSqlQuery DBBase::createQuery(const char *file, int line)
{
    return DatabaseService::instance()->createQuery(m_name, file, line);
}

QSqlQuery DBBase::keptQuery(const QString &sql)
{
    return DatabaseService::instance()->keptQuery(m_name, sql);
}

void DBBase::close()
{
    DatabaseService::instance()->closeDatabase(m_name);
}

bool DBBase::execQuery(QSqlQuery &query, const char *file, int line)
{
    if (query.exec())
        return true;
    qWarning().noquote() << "Fail to exec query" << query.lastQuery() << ":" << query.lastError().text()
                         << "in" << file << "at" << line;
    return false;
}

platform::SqlCipherBatch DBBase::createBatch(const QString &sql, const char *file, int line)
{
    return platform::SqlCipherBatch(DatabaseService::instance()->signedInDatabase(m_name, file, line), sql);
}

bool DBBase::runBatch(platform::SqlCipherBatch &batch, const char *file, int line)
{
    if (batch.run())
        return true;
    qWarning().noquote() << "Fail to exec query" << batch.sql() << ":" << batch.error() << "in" << file << "at"
                         << line;
    return false;
}

bool DBBase::tableExists(const QString &table)
{
    QSqlQuery query = createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=:table_name"));
    query.bindValue(QStringLiteral(":table_name"), table);
    // A failed query gives the same answer as a missing table, which upgradeTable then treats as
    // one to create.
    if (!execQuery(query, __FILE__, __LINE__))
        return false;
    return query.next() && query.value(0).toLongLong() > 0;
}

bool DBBase::createTables(TableBase *const *tables, int count)
{
    const bool made = prepareTables(tables, count);
    // Called on failure too, or the callbacks waiting in whenTablesMade would not run. It comes
    // after the commit, so they find the finished tables.
    DatabaseService::instance()->tablesMade(m_name);
    return made;
}

bool DBBase::prepareTables(TableBase *const *tables, int count)
{
    // A file that does not open (corrupt, another key) is reported at once: the sign-in
    // must learn it before it completes.
    if (!beginTransaction()) {
        DatabaseService::instance()->reportUnusable(m_name);
        return false;
    }
    // No rollback is needed on this return or the one in the loop: upgradeTable is false only
    // after stopOn, and DatabaseService::stop has by then rolled back and dropped this thread's
    // connection. The version table goes first because the other tables' versions are read from
    // it.
    if (!upgradeTable(m_versionTable))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!upgradeTable(*tables[i]))
            return false;
    }
    if (endTransaction(true))
        return true;
    // A file that takes no tables: the sign-in cannot go on with it.
    DatabaseService::instance()->reportUnusable(m_name);
    return false;
}

bool DBBase::upgradeTable(TableBase &table)
{
    const int32_t code = table.version();
    // -1 stands for no stored version. With code 0x10001, a stored 0x10000 is upgraded, 0x10001 is
    // left alone, and 0x10002 stops the program, as there is no way down.
    int32_t stored = -1;
    int32_t target = code;
    if (tableExists(table.tableName()))
        stored = m_versionTable.version(table.tableName());

    if (stored == -1) {
        table.create();
    } else if (stored < code) {
        target = table.upgrade(stored);
        if (target != code) {
            stopOn(QStringLiteral("Fail to upgrade table %1 from version 0x%2 to 0x%3")
                       .arg(table.tableName(), QString::number(stored, 16), QString::number(code, 16)));
            return false;
        }
    } else if (stored > code) {
        stopOn(QStringLiteral("Incompatible table %1 between version 0x%2 and 0x%3")
                   .arg(table.tableName(), QString::number(stored, 16), QString::number(code, 16)));
        return false;
    }
    // Under createTables this write shares the transaction with the table change, so the recorded
    // version and the schema are committed or undone together.
    if (target != stored)
        m_versionTable.setVersion(table.tableName(), target);
    return true;
}

void DBBase::stopOn(const QString &warning)
{
    qWarning().noquote() << warning;
    DatabaseService::instance()->stop(m_name);
}

} // namespace velmora
