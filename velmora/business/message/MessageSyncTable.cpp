/*
 * Keeps one row per conversation and lets the caller list the rows, replace one or mark it as
 * synced. Both selects go through rows(), which relies on their common column order. The
 * statements name the table as %1, and the unique index over session type and session id is what
 * keeps a conversation to a single row.
 */
#include "business/message/MessageSyncTable.h"

#include "business/db/DBBase.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVariant>

namespace velmora {

namespace {

const char *const kName = "message_sync";

// INSERT OR REPLACE depends on the unique index; without it each new position would add a second
// row for the conversation.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (session_type INTEGER NOT NULL, session_id INTEGER NOT NULL, "
    "read_ts INTEGER DEFAULT 0, synced BOOLEAN DEFAULT 1)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_message_sync_session_type_id ON %1 (session_type, session_id)",
};

const char *const kDropStatements[] = {"DROP TABLE %1"};

} // namespace

MessageSyncTable::MessageSyncTable(DBBase &db)
    : TableBase(kVersion, QLatin1String(kName), db)
{
}

bool MessageSyncTable::create()
{
    // The 2 is the number of entries in kCreateStatements and has to change with it.
    return createFromStatements(kName, kCreateStatements, 2);
}

// A version other than 1.0 is returned unchanged. kVersion is returned only when both the drop and
// the creation succeeded.
int32_t MessageSyncTable::upgrade(int32_t from)
{
    if (from != 0x10000)
        return from;
    qDebug() << "Upgrade" << kName << "from" << from << "to" << kVersion;
    if (!createFromStatements(kName, kDropStatements, 1))
        return from;
    return create() ? kVersion : from;
}

std::vector<ReadPositionRow> MessageSyncTable::selectAll()
{
    return rows(QStringLiteral("SELECT session_type, session_id, read_ts, synced FROM %1"));
}

std::vector<ReadPositionRow> MessageSyncTable::selectUnsynced()
{
    return rows(QStringLiteral("SELECT session_type, session_id, read_ts, synced FROM %1 WHERE synced=0"));
}

std::vector<ReadPositionRow> MessageSyncTable::rows(const QString &sql)
{
    QSqlQuery query = prepare(sql);
    std::vector<ReadPositionRow> result;
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return result;
    while (query.next()) {
        result.push_back({query.value(0).toInt(), query.value(1).toLongLong(), query.value(2).toLongLong(),
                          query.value(3).toBool()});
    }
    return result;
}

// Replaces the whole row, synced flag included, so a local 700 written over a synced 500 makes the
// conversation unsynced again.
bool MessageSyncTable::insertOrReplace(int32_t sessionType, int64_t sessionId, int64_t readTs, bool synced)
{
    QSqlQuery query = prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (session_type, session_id, read_ts, synced) "
                                             "VALUES (:type, :id, :read_ts, :synced)"));
    query.bindValue(QStringLiteral(":type"), sessionType);
    query.bindValue(QStringLiteral(":id"), qlonglong(sessionId));
    query.bindValue(QStringLiteral(":read_ts"), qlonglong(readTs));
    query.bindValue(QStringLiteral(":synced"), synced);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

// True means that the statement ran, not that a row matched.
bool MessageSyncTable::markSynced(int32_t sessionType, int64_t sessionId, int64_t readTs)
{
    QSqlQuery query = prepare(QStringLiteral(
        "UPDATE %1 SET synced=1 WHERE session_type=:type AND session_id=:id AND read_ts=:read_ts AND synced=0"));
    query.bindValue(QStringLiteral(":type"), sessionType);
    query.bindValue(QStringLiteral(":id"), qlonglong(sessionId));
    query.bindValue(QStringLiteral(":read_ts"), qlonglong(readTs));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

} // namespace velmora
