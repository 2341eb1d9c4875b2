/*
 * Stores which unread messages mention the user and answers, for one dialog, whether there are
 * such rows and which. Rows come in through insert, keyed by message id, and leave one by one, up
 * to a point in time, or all together for a dialog. Statements that select by dialog go through
 * prepareFor, which binds the two placeholders that kKey names, so the two must change together.
 */
#include "business/dialog/UnreadAtTable.h"

#include "business/db/DBBase.h"
#include "business/dialog/Dialog.h"

#include <QVariant>

namespace velmora {

namespace {

const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (msg_id TEXT PRIMARY KEY, dialog_id INTEGER NOT NULL, type INTEGER NOT NULL, "
    "author_id INTEGER NOT NULL, timestamp INTEGER NOT NULL)",
};

// Starts with a space because it is appended straight after the table name. Further conditions or
// an ORDER BY can follow it.
const QLatin1String kKey(" WHERE dialog_id=:dialog_id AND type=:type");

} // namespace

UnreadAtTable::UnreadAtTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("unread_at"), db)
{
}

bool UnreadAtTable::create()
{
    return createFromStatements("unread_at", kCreateStatements, 1);
}

int32_t UnreadAtTable::upgrade(int32_t from)
{
    return defaultUpgrade(from);
}

QSqlQuery UnreadAtTable::prepareFor(const QString &sql, const Dialog &dialog) const
{
    QSqlQuery query = prepare(sql);
    query.bindValue(QStringLiteral(":dialog_id"), dialog.id);
    query.bindValue(QStringLiteral(":type"), dialog.type);
    return query;
}

void UnreadAtTable::insert(const UnreadAt &row)
{
    // No column list is given, so the placeholders must stay in the column order of
    // kCreateStatements. OR IGNORE relies on msg_id being the primary key: a second insert of the
    // same message changes nothing.
    QSqlQuery query =
        prepare(QStringLiteral("INSERT OR IGNORE INTO %1 VALUES (:msg_id,:dialog_id,:type,:author_id,:timestamp)"));
    query.bindValue(QStringLiteral(":msg_id"), row.msg_id);
    query.bindValue(QStringLiteral(":dialog_id"), row.dialog_id);
    query.bindValue(QStringLiteral(":type"), row.type);
    query.bindValue(QStringLiteral(":author_id"), row.author_id);
    query.bindValue(QStringLiteral(":timestamp"), row.timestamp);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

bool UnreadAtTable::hasRows(const Dialog &dialog)
{
    QSqlQuery query = prepareFor(QStringLiteral("SELECT COUNT(*) FROM %1") + kKey, dialog);
    // COUNT(*) gives one row even when nothing matches, so the value decides and not next() alone.
    // A failed statement reads as no rows.
    return DBBase::execQuery(query, __FILE__, __LINE__) && query.next() && query.value(0).toLongLong() > 0;
}

QList<UnreadAt> UnreadAtTable::list(const Dialog &dialog)
{
    QList<UnreadAt> rows;
    QSqlQuery query = prepareFor(
        QStringLiteral("SELECT msg_id, dialog_id, author_id, timestamp FROM %1") + kKey + " ORDER BY timestamp DESC",
        dialog);
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return rows;
    while (query.next()) {
        UnreadAt row;
        row.msg_id = query.value(0).toString();
        row.dialog_id = query.value(1).toLongLong();
        row.author_id = query.value(2).toLongLong();
        row.timestamp = query.value(3).toLongLong();
        rows.append(row);
    }
    return rows;
}

void UnreadAtTable::removeAll(const Dialog &dialog)
{
    QSqlQuery query = prepareFor(QStringLiteral("DELETE FROM %1") + kKey, dialog);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void UnreadAtTable::removeByMessage(const QString &messageId)
{
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE msg_id=:msg_id"));
    query.bindValue(QStringLiteral(":msg_id"), messageId);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void UnreadAtTable::removeUpTo(const Dialog &dialog, qint64 timestamp)
{
    // The bound is inclusive: with rows at 100, 200 and 300, a timestamp of 200 leaves only the
    // one at 300.
    QSqlQuery query = prepareFor(QStringLiteral("DELETE FROM %1") + kKey + " AND timestamp<=:timestamp", dialog);
    query.bindValue(QStringLiteral(":timestamp"), timestamp);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

} // namespace velmora
