/*
 * Stores each message as one row, its JSON beside the columns that the queries filter on. Writes
 * bind the whole row through bindRow. Reads join the conversation condition with a filter and hand
 * back an executed query positioned before its first row, so the caller must call next(); a failed
 * one simply yields no rows. Paging returns only global ids, newest first, and the caller fetches
 * the messages by them. Order is by id, that is by insertion, not by timestamp.
 */
#include "business/message/MessageTable.h"

#include "business/db/DBBase.h"
#include "business/message/Message.h"

#include <QDebug>
#include <QVariant>

#include <iterator>

namespace velmora {

namespace {

// Answers a conversation's pages and its count from the index alone, in id order: a long
// conversation no longer reads (and decrypts) a table page per row each time it is opened.
const char kPageIndex[] = "CREATE INDEX IF NOT EXISTS idx_message_dialog_page ON %1 "
                          "(dialog_id, type, id, normal_content_type, state, global_id)";

// id is SQLite's row id, by default one above the largest present, so a later insert sorts later.
// The unique index on global_id is what lets INSERT OR IGNORE recognise a message that is already
// stored.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, global_id TEXT NOT NULL, dialog_id TEXT, "
    "type INTEGER, direction INTEGER NOT NULL, normal_content_type INTEGER, state INTEGER, "
    "need_receipt BOOLEAN, is_recall BOOLEAN, att_state INTEGER, unread BOOLEAN, timestamp INTEGER, "
    "json TEXT)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_message_global_id ON %1 (global_id)",
    "CREATE INDEX IF NOT EXISTS idx_message_dialog_id_type ON %1 (dialog_id, type)",
    "CREATE INDEX IF NOT EXISTS idx_message_normal_content_type_dialog_id ON %1 (normal_content_type, dialog_id)",
    kPageIndex,
};

// Rows that existed before have NULL in both columns. Neither unread=1 nor a timestamp comparison
// matches NULL, so old messages don't turn up as unread.
const char *const kUpgradeStatements[] = {
    "ALTER TABLE %1 ADD COLUMN unread BOOLEAN",
    "ALTER TABLE %1 ADD COLUMN timestamp INTEGER",
};

// Needs the values set by bindDialog. Both parts are required, because a dialog id is only looked
// up together with its message type.
const QLatin1String kDialog("dialog_id=:dialog_id AND type=:type");
// Content rows readable in the conversation's pages.
const QLatin1String kShown(" AND normal_content_type<>0 AND state NOT IN (6, 7)");
// The time limit is exclusive, in line with MessageSync::readOnOtherDevice: with :after at 5000, a
// message stamped 5000 isn't unread and one stamped 5001 can be.
const QLatin1String kUnread(" AND normal_content_type<>0 AND state=8 AND unread=1 AND timestamp>:after");

// dialog_id is a TEXT column, so rows and lookups both use the decimal text of the id, 42 as "42".
QString dialogText(int64_t dialogId)
{
    return QString::number(qlonglong(dialogId));
}

} // namespace

MessageTable::MessageTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("message"), db)
{
}

bool MessageTable::create()
{
    return createFromStatements("message", kCreateStatements, int(std::size(kCreateStatements)));
}

// Runs the same index statement as create() on its own, for a table that exists without the index;
// where the index is present, IF NOT EXISTS makes it do nothing.
bool MessageTable::createPageIndex()
{
    const char *const statements[] = {kPageIndex};
    return createFromStatements("message", statements, 1);
}

// Only 1.0 is handled, and any other version comes back unchanged. The page index isn't among
// these statements; createPageIndex adds it.
int32_t MessageTable::upgrade(int32_t from)
{
    if (from != 0x10000)
        return from;
    qDebug() << "Upgrade" << "message" << "from" << from << "to" << kVersion;
    return createFromStatements("message", kUpgradeStatements, int(std::size(kUpgradeStatements))) ? kVersion
                                                                                                    : from;
}

QSqlQuery MessageTable::prepareForDialog(const QString &sql, MessageType type, int64_t dialogId)
{
    QSqlQuery query = prepare(sql);
    bindDialog(query, type, dialogId);
    return query;
}

// Like prepareForDialog, but for a statement kept between calls, which spares the frequent page
// and count queries a new preparation. Its values must be bound again for each run, or those of
// the previous conversation would still apply.
QSqlQuery MessageTable::keptForDialog(const QString &sql, MessageType type, int64_t dialogId)
{
    QSqlQuery query = keptPrepared(sql);
    bindDialog(query, type, dialogId);
    return query;
}

void MessageTable::bindDialog(QSqlQuery &query, MessageType type, int64_t dialogId)
{
    query.bindValue(QStringLiteral(":dialog_id"), dialogText(dialogId));
    query.bindValue(QStringLiteral(":type"), qint32(type));
}

// Serves both the insert and the update, so their placeholders must stay the same set; a new
// column has to be added here and in both statements.
void MessageTable::bindRow(QSqlQuery &query, const Message &message, const QByteArray &json)
{
    query.bindValue(QStringLiteral(":global_id"), message.messageId);
    query.bindValue(QStringLiteral(":dialog_id"), dialogText(message.dialogId));
    query.bindValue(QStringLiteral(":type"), qint32(message.type));
    query.bindValue(QStringLiteral(":direction"), message.direction);
    query.bindValue(QStringLiteral(":normal_content_type"), qint32(message.normalContentType));
    query.bindValue(QStringLiteral(":state"), qint32(message.state));
    query.bindValue(QStringLiteral(":need_receipt"), message.needReceipt);
    query.bindValue(QStringLiteral(":is_recall"), message.isRecall);
    query.bindValue(QStringLiteral(":att_state"), qint32(message.body.attachment.state));
    // An outgoing message (direction 0) is stored as read whatever its flag says, which keeps it
    // out of the unread queries.
    query.bindValue(QStringLiteral(":unread"), message.direction != 0 && message.unread);
    query.bindValue(QStringLiteral(":timestamp"), qlonglong(message.timestamp()));
    query.bindValue(QStringLiteral(":json"), json);
}

// Together with the insert overload that takes a query, this lets a caller prepare once and store
// many messages.
QSqlQuery MessageTable::prepareInsert()
{
    return prepare(QStringLiteral(
        "INSERT OR IGNORE INTO %1 (global_id, dialog_id, type, direction, normal_content_type, state, "
        "need_receipt, is_recall, att_state, unread, timestamp, json) VALUES (:global_id, :dialog_id, :type, "
        ":direction, :normal_content_type, :state, :need_receipt, :is_recall, :att_state, :unread, :timestamp, "
        ":json)"));
}

QSqlQuery MessageTable::prepareUpdate()
{
    // OR FAIL: no constraint of the columns set can fail (global_id stays, direction is
    // always bound), so the statement needs no rollback journal of its own, which would
    // copy and encrypt every page it touches once more.
    return prepare(QStringLiteral(
        "UPDATE OR FAIL %1 SET dialog_id=:dialog_id, type=:type, direction=:direction, "
        "normal_content_type=:normal_content_type, state=:state, need_receipt=:need_receipt, "
        "is_recall=:is_recall, att_state=:att_state, unread=:unread, timestamp=:timestamp, json=:json "
        "WHERE global_id=:global_id"));
}

MessageTable::InsertResult MessageTable::insert(const Message &message, const QByteArray &json)
{
    QSqlQuery query = prepareInsert();
    return insert(query, message, json);
}

MessageTable::InsertResult MessageTable::insert(QSqlQuery &prepared, const Message &message, const QByteArray &json)
{
    bindRow(prepared, message, json);
    if (!DBBase::execQuery(prepared, __FILE__, __LINE__))
        return InsertFailed;
    // A global_id already present makes OR IGNORE succeed with 0 rows affected. That tells a
    // duplicate from a new row, and the stored row stays as it was.
    return prepared.numRowsAffected() > 0 ? Inserted : InsertDuplicate;
}

bool MessageTable::update(const Message &message, const QByteArray &json)
{
    QSqlQuery query = prepareUpdate();
    return update(query, message, json);
}

// Returns whether the statement ran; a global_id with no row changes nothing and still gives true.
bool MessageTable::update(QSqlQuery &prepared, const Message &message, const QByteArray &json)
{
    bindRow(prepared, message, json);
    return DBBase::execQuery(prepared, __FILE__, __LINE__);
}

void MessageTable::remove(const QString &globalId)
{
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE global_id=:global_id"));
    query.bindValue(QStringLiteral(":global_id"), globalId);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

// Rows with a normal_content_type of 200 or above survive the clearing.
void MessageTable::clearDialog(MessageType type, int64_t dialogId)
{
    QSqlQuery query = prepareForDialog(
        QStringLiteral("DELETE FROM %1 WHERE ") + kDialog + QLatin1String(" AND normal_content_type<200"), type,
        dialogId);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

// The row spared is the newest of the conversation, whatever its content type. With ids 10, 11 and
// 12, row 12 stays; if 12 has type 200 or above it would have stayed anyway, and 10 and 11 still
// go. The dialog placeholders occur twice, so the one binding of each name has to serve both
// places.
void MessageTable::clearDialogKeepLast(MessageType type, int64_t dialogId)
{
    QSqlQuery query = prepareForDialog(QStringLiteral("DELETE FROM %1 WHERE ") + kDialog
                                           + QLatin1String(" AND normal_content_type<200 AND id<>(SELECT MAX(id) FROM %1 WHERE ")
                                           + kDialog + QLatin1String(")"),
                                       type, dialogId);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

// Rows in states other than 8 and 9 keep their unread flag. The unread=1 condition avoids
// rewriting rows that are already read, and finding none to change is still a success.
bool MessageTable::markAsRead(MessageType type, int64_t dialogId)
{
    QSqlQuery query = prepareForDialog(QStringLiteral("UPDATE %1 SET unread=0 WHERE ") + kDialog
                                           + QLatin1String(" AND unread=1 AND state IN (8, 9)"),
                                       type, dialogId);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

QSqlQuery MessageTable::selectByGlobalId(const QString &globalId)
{
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE global_id=:global_id"));
    query.bindValue(QStringLiteral(":global_id"), globalId);
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

// The highest id decides, so this is the incoming message stored last, even if another carries a
// later timestamp.
QSqlQuery MessageTable::selectLastReceived(MessageType type, int64_t dialogId)
{
    QSqlQuery query = prepareForDialog(QStringLiteral("SELECT * FROM %1 WHERE ") + kDialog
                                           + QLatin1String(" AND direction=1 AND normal_content_type<>0 "
                                                           "ORDER BY id DESC LIMIT 1"),
                                       type, dialogId);
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

QSqlQuery MessageTable::selectPendingIncoming()
{
    // Besides PENDING: DOWNLOADING, DOWNLOADED and DECRYPTING, the states of an attachment
    // whose work an earlier run or sign-in left unfinished.
    QSqlQuery query = prepare(QStringLiteral(
        "SELECT * FROM %1 WHERE direction=1 AND (state=6 OR att_state IN (2, 9, 10, 11)) ORDER BY id DESC"));
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

// Oldest first, so a caller walking the rows meets the messages in the order they were stored;
// selectPendingIncoming goes the other way.
QSqlQuery MessageTable::selectUnsent()
{
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE direction=0 AND state=1 ORDER BY id ASC"));
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

// State 9 qualifies only for outgoing rows, while 5 and 8 qualify in both directions. is_recall
// has no default and may be NULL, which counts as not recalled; a plain is_recall=0 would lose
// those rows.
QSqlQuery MessageTable::selectMedia(MessageType type, int64_t dialogId)
{
    QSqlQuery query = prepareForDialog(
        QStringLiteral("SELECT * FROM %1 WHERE ") + kDialog
            + QLatin1String(" AND normal_content_type IN (2, 4, 5) AND (state IN (5, 8) OR (state=9 AND direction=0)) "
                            "AND (is_recall IS NULL OR is_recall=0) ORDER BY id ASC"),
        type, dialogId);
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

// The text is built once, on the first call. The statement is not finished here because its rows
// are still to be read by the caller.
QSqlQuery MessageTable::selectLatest(MessageType type, int64_t dialogId, int count)
{
    static const QString sql = QStringLiteral("SELECT global_id FROM %1 WHERE ") + kDialog + kShown
                               + QLatin1String(" ORDER BY id DESC LIMIT :count");
    QSqlQuery query = keptForDialog(sql, type, dialogId);
    // SQLite takes a negative LIMIT as no limit, so -1 would return the whole conversation;
    // clamped to 0 it returns nothing.
    query.bindValue(QStringLiteral(":count"), qMax(count, 0));
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

// Pages backwards from the given message, which is itself left out: if it has id 50 and count is
// 20, the result is the 20 nearest shown rows below 50, starting with the highest. An unknown
// globalId makes the subquery NULL, the comparison then matches nothing, and the page is empty.
QSqlQuery MessageTable::selectBefore(MessageType type, int64_t dialogId, int count, const QString &globalId)
{
    static const QString sql = QStringLiteral("SELECT global_id FROM %1 WHERE ") + kDialog + kShown
                               + QLatin1String(" AND id<(SELECT id FROM message WHERE global_id=:global_id)"
                                               " ORDER BY id DESC LIMIT :count");
    QSqlQuery query = keptForDialog(sql, type, dialogId);
    query.bindValue(QStringLiteral(":global_id"), globalId);
    query.bindValue(QStringLiteral(":count"), qMax(count, 0));
    DBBase::execQuery(query, __FILE__, __LINE__);
    return query;
}

// Finds the unread message with the lowest id. A null string stands both for no unread message and
// for a failed query.
QString MessageTable::firstUnreadId(MessageType type, int64_t dialogId, int64_t afterTime)
{
    QSqlQuery query = prepareForDialog(
        QStringLiteral("SELECT global_id FROM %1 WHERE ") + kDialog + kUnread + QLatin1String(" ORDER BY id ASC LIMIT 1"),
        type, dialogId);
    query.bindValue(QStringLiteral(":after"), qlonglong(afterTime));
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return QString();
    return query.value(0).toString();
}

// Uses the same filter as firstUnreadId, so for the same arguments and unchanged rows the count is
// above 0 exactly when an id is found, unless a query fails.
int MessageTable::unreadCount(MessageType type, int64_t dialogId, int64_t afterTime)
{
    QSqlQuery query = prepareForDialog(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ") + kDialog + kUnread, type,
                                       dialogId);
    query.bindValue(QStringLiteral(":after"), qlonglong(afterTime));
    return count(query, __LINE__);
}

// Has its own filter instead of kShown: rows in state 7 are counted here but don't appear in the
// pages. It reads only columns of the page index.
int MessageTable::messageCount(MessageType type, int64_t dialogId)
{
    static const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ") + kDialog
                               + QLatin1String(" AND normal_content_type<>0 AND state<>6");
    QSqlQuery query = keptForDialog(sql, type, dialogId);
    return count(query, __LINE__);
}

// Runs a COUNT query that is already bound. The line comes from the calling method, so that
// execQuery is given that place instead of this helper. A failure gives 0, the same as an empty
// result.
int MessageTable::count(QSqlQuery &query, int line)
{
    if (!DBBase::execQuery(query, __FILE__, line) || !query.next())
        return 0;
    // Has to be read before finish(), which gives up the current row.
    const int value = query.value(0).toInt();
    // A kept statement must not hold its read of the file until its next run.
    query.finish();
    return value;
}

} // namespace velmora
