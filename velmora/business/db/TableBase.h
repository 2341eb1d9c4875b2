#pragma once
// A versioned table of a database. The version is major << 16 | minor (1.0 = 0x10000);
// DBBase::createTables creates the table when the database lacks it and upgrades it when
// the stored version is older than the code's.

#include "sqlcipher/SqlCipherBatch.h"

#include <QSqlQuery>
#include <QString>

#include <cstdint>

namespace velmora {

class DBBase;

class TableBase {
public:
    TableBase(int32_t version, const QString &name, DBBase &db);
    virtual ~TableBase();

    TableBase(const TableBase &) = delete;
    TableBase &operator=(const TableBase &) = delete;

    // Creates the table and its indexes.
    virtual bool create() = 0;
    // Migrates the table from the stored version and returns the version reached; the
    // code version on success.
    virtual int32_t upgrade(int32_t from) = 0;

    int32_t version() const { return m_version; }
    const QString &tableName() const { return m_name; }

    bool clear();
    // The upgrade of a table without migration steps: logs and returns from unchanged, so
    // an older stored version stops the database's preparation.
    int32_t defaultUpgrade(int32_t from) const;
    // Runs the statements in order with %1 replaced by tableName, and stops at the first
    // that fails.
    bool createFromStatements(const char *tableName, const char *const *statements, int count);

protected:
    DBBase &db() const { return *m_db; }
    // A query on the calling thread's connection, prepared from sql with %1 replaced by
    // tableName; values are bound by the caller.
    QSqlQuery prepare(const QString &sql) const;
    // The same, kept prepared for the next call (DatabaseService::keptQuery): for the
    // statements run again and again, such as the pages of a long list.
    QSqlQuery keptPrepared(const QString &sql) const;
    // A statement run once per row of a bulk store (DBBase::createBatch), prepared from sql
    // with %1 replaced by tableName.
    platform::SqlCipherBatch prepareBatch(const QString &sql) const;

private:
    int32_t m_version;
    QString m_name;
    DBBase *m_db;
};

} // namespace velmora
