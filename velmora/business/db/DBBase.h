#pragma once
// The base of every store's database: its name ("message", "dialog", ...), its own
// version table, and the statements, transactions and table preparation that go through
// DatabaseService on the calling thread's connection.

#include "business/db/VersionTable.h"

#include "sqlcipher/SqlCipherBatch.h"

#include <QSqlQuery>
#include <QString>

namespace velmora {

class TableBase;

class DBBase {
public:
    explicit DBBase(const QString &name);
    virtual ~DBBase();

    DBBase(const DBBase &) = delete;
    DBBase &operator=(const DBBase &) = delete;

    const QString &name() const { return m_name; }
    VersionTable &versionTable() { return m_versionTable; }

    bool beginTransaction();
    bool endTransaction(bool commit);
    QSqlQuery createQuery(const char *file, int line);
    // DatabaseService::keptQuery of this database.
    QSqlQuery keptQuery(const QString &sql);
    void close();

    // A statement run once per row of a bulk store, on the calling thread's connection;
    // invalid before a sign-in, and runBatch then fails.
    platform::SqlCipherBatch createBatch(const QString &sql, const char *file, int line);

    // Runs a prepared query; a failure is logged with the caller's file and line.
    static bool execQuery(QSqlQuery &query, const char *file, int line);
    // Runs one row of a batch; a failure is logged as execQuery logs it.
    static bool runBatch(platform::SqlCipherBatch &batch, const char *file, int line);

    bool tableExists(const QString &table);
    // Prepares the database at sign-in in one transaction: the version table first, then
    // each table in order. False when the database does not open or the commit fails (both
    // reported through DatabaseService::reportUnusable, the first at once) or the program
    // is stopping on an incompatible table, whose work is then rolled back whole. Either way
    // the readers waiting for the tables go on (DatabaseService::tablesMade).
    bool createTables(TableBase *const *tables, int count);
    // Creates, upgrades or keeps one table by its stored version. False only when the
    // stored version cannot be used; the program is then stopping.
    bool upgradeTable(TableBase &table);

private:
    bool prepareTables(TableBase *const *tables, int count);
    // Logs why, then stops the program in order (DatabaseService::stop).
    void stopOn(const QString &warning);

    QString m_name;
    VersionTable m_versionTable;
};

} // namespace velmora
