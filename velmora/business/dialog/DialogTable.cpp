#include "business/dialog/DialogTable.h"

#include "business/db/DBBase.h"

#include <QDebug>
#include <QSqlRecord>
#include <QVariant>

namespace velmora {

namespace {

// The insert gives no column list, so it relies on this order; the upgrades add the two
// last columns in the same order.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (\"id\" TEXT, \"type\" INTEGER NOT NULL, \"top\" BOOLEAN, \"silent\" BOOLEAN, "
    "\"unreads\" INTEGER, \"touch_timestamp\" INTEGER, \"draft\" TEXT, \"first_unread_message\" TEXT)",
    "CREATE UNIQUE INDEX IF NOT EXISTS dialog_tag_id_type ON %1 (\"id\", \"type\")",
};

const char *const kAddDraft[] = {"ALTER TABLE %1 ADD COLUMN draft TEXT"};
const char *const kAddFirstUnread[] = {"ALTER TABLE %1 ADD COLUMN first_unread_message TEXT"};

const QLatin1String kKey(" WHERE id=:id AND type=:type");
// A new row: not pinned, not silent, no unread messages, no draft, no first unread
// message. The SQLite of this platform predates the keywords true and false; 0 is what
// they store.
const QLatin1String kInsert("INSERT INTO %1 VALUES (:id, :type, 0, 0, 0, :touch_timestamp, NULL, NULL)");

// Empty text is stored as NULL, as a new row has it.
QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

} // namespace

DialogTable::DialogTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("dialog"), db)
{
}

bool DialogTable::create()
{
    return createFromStatements("dialog", kCreateStatements, 2);
}

int32_t DialogTable::upgrade(int32_t from)
{
    int32_t reached = from;
    if (reached == 0x10000) {
        qDebug() << "Upgrade" << "dialog" << "from" << 0x10000 << "to" << 0x10001;
        createFromStatements("dialog", kAddDraft, 1);
        reached = 0x10001;
    }
    if (reached == 0x10001) {
        qDebug() << "Upgrade" << "dialog" << "from" << 0x10001 << "to" << 0x10002;
        createFromStatements("dialog", kAddFirstUnread, 1);
        reached = 0x10002;
    }
    return reached;
}

QSqlQuery DialogTable::prepareFor(const QString &sql, const Dialog &dialog) const
{
    QSqlQuery query = prepare(sql);
    query.bindValue(QStringLiteral(":id"), QString::number(dialog.id));
    query.bindValue(QStringLiteral(":type"), dialog.type);
    return query;
}

QVector<Dialog> DialogTable::loadAll()
{
    QVector<Dialog> dialogs;
    dialogs.reserve(16);
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1"));
    query.setForwardOnly(true);
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return dialogs;
    const QSqlRecord columns = query.record();
    const int id = columns.indexOf(QStringLiteral("id"));
    const int type = columns.indexOf(QStringLiteral("type"));
    const int top = columns.indexOf(QStringLiteral("top"));
    const int silent = columns.indexOf(QStringLiteral("silent"));
    const int unreads = columns.indexOf(QStringLiteral("unreads"));
    const int touch = columns.indexOf(QStringLiteral("touch_timestamp"));
    const int draft = columns.indexOf(QStringLiteral("draft"));
    const int firstUnread = columns.indexOf(QStringLiteral("first_unread_message"));
    while (query.next()) {
        Dialog dialog;
        dialog.id = query.value(id).toString().toLongLong();
        dialog.type = query.value(type).toInt();
        dialog.top = query.value(top).toBool();
        dialog.silent = query.value(silent).toBool();
        dialog.unreads = qMax(0, query.value(unreads).toInt());
        dialog.touch_timestamp = query.value(touch).toLongLong();
        dialog.draft = query.value(draft).toString();
        dialog.first_unread_message = query.value(firstUnread).toString();
        dialogs.append(dialog);
    }
    return dialogs;
}

int DialogTable::unreads(const Dialog &dialog)
{
    QSqlQuery query = prepareFor(QStringLiteral("SELECT unreads FROM %1") + kKey, dialog);
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return 0;
    return query.value(0).toInt();
}

void DialogTable::insert(const Dialog &dialog)
{
    QSqlQuery query = prepareFor(kInsert, dialog);
    query.bindValue(QStringLiteral(":touch_timestamp"), dialog.touch_timestamp);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void DialogTable::remove(const Dialog &dialog)
{
    QSqlQuery query = prepareFor(QStringLiteral("DELETE FROM %1") + kKey, dialog);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

template <typename Bind>
void DialogTable::update(const Dialog &dialog, const char *assignments, Bind bind)
{
    QSqlQuery query =
        prepareFor(QStringLiteral("UPDATE %1 SET ") + QLatin1String(assignments) + kKey, dialog);
    bind(query);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void DialogTable::setTop(const Dialog &dialog)
{
    update(dialog, "top=:top", [&](QSqlQuery &q) { q.bindValue(QStringLiteral(":top"), dialog.top); });
}

void DialogTable::setSilent(const Dialog &dialog)
{
    update(dialog, "silent=:silent", [&](QSqlQuery &q) { q.bindValue(QStringLiteral(":silent"), dialog.silent); });
}

void DialogTable::setTouchTimestamp(const Dialog &dialog)
{
    update(dialog, "touch_timestamp=:touch_timestamp",
           [&](QSqlQuery &q) { q.bindValue(QStringLiteral(":touch_timestamp"), dialog.touch_timestamp); });
}

void DialogTable::setUnreads(const Dialog &dialog)
{
    update(dialog, "unreads=:unreads", [&](QSqlQuery &q) { q.bindValue(QStringLiteral(":unreads"), dialog.unreads); });
}

void DialogTable::setDraft(const Dialog &dialog)
{
    update(dialog, "draft=:draft",
           [&](QSqlQuery &q) { q.bindValue(QStringLiteral(":draft"), textOrNull(dialog.draft)); });
}

void DialogTable::clearDraft(const Dialog &dialog)
{
    update(dialog, "draft=NULL", [](QSqlQuery &) {});
}

void DialogTable::setUnreadsAndFirstUnread(const Dialog &dialog)
{
    update(dialog, "unreads=:unreads, first_unread_message=:first_unread_message", [&](QSqlQuery &q) {
        q.bindValue(QStringLiteral(":unreads"), dialog.unreads);
        q.bindValue(QStringLiteral(":first_unread_message"), textOrNull(dialog.first_unread_message));
    });
}

void DialogTable::updateOnMessage(const Dialog &dialog)
{
    update(dialog, "unreads=:unreads, touch_timestamp=:touch_timestamp, first_unread_message=:first_unread_message",
           [&](QSqlQuery &q) {
               q.bindValue(QStringLiteral(":unreads"), dialog.unreads);
               q.bindValue(QStringLiteral(":touch_timestamp"), dialog.touch_timestamp);
               q.bindValue(QStringLiteral(":first_unread_message"), textOrNull(dialog.first_unread_message));
           });
}

} // namespace velmora
