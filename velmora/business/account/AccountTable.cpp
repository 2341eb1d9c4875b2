/*
 * Writes and reads account rows through SQL with named parameters, with the table name put in for
 * %1. A full account record, a pushed contact and a friend list entry each have their own
 * statements, because they carry different columns and treat the ones they lack differently. All
 * three also store pinyin keys beside the names, and searchFriends matches against these. Queries
 * that fail end in a default, such as an empty list, and the store methods return nothing, so
 * callers cannot tell a failed store from a good one.
 */
#include "business/account/AccountTable.h"

#include "business/db/DBBase.h"
#include "business/db/SqlText.h"
#include "util/base/SensitiveCategory.h"
#include "util/pinyin/chinese2Pinyin.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

namespace velmora {

namespace {

constexpr int32_t kVersionOneZero = 0x10000;
// Tested against state_bits of a full account record only; contacts and friend list entries bring
// no such bits.
constexpr int kDeregisteredBit = 0x20;
// CURRENT_FRIEND spells the same 2 inside its SQL text, so the two have to change together.
constexpr int kCancelledStatus = 2;

// The primary key on id is what INSERT OR REPLACE goes by to find the row it replaces, and it
// keeps each account to a single row.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, account_uuid TEXT, real_name TEXT, nick_name TEXT, "
    "remark_name TEXT, number TEXT, portrait_id INTEGER, hqportrait_id INTEGER DEFAULT 0, gender BOOLEAN, "
    "is_friend BOOLEAN DEFAULT 0, state_bits INTEGER, send_status INTEGER DEFAULT 0, voip_status INTEGER DEFAULT 0, "
    "account_status INTEGER, real_name_short TEXT, real_name_full TEXT, nick_name_short TEXT, nick_name_full TEXT, "
    "remark_name_short TEXT, remark_name_full TEXT, active_status INTEGER)",
};

// The default fills the rows that are already there, so accounts stored before the column existed
// read as active.
const char *const kUpgradeStatements[] = {"ALTER TABLE %1 ADD COLUMN active_status INTEGER DEFAULT '1'"};

// A replace deletes the old row and writes a new one. Columns not named here do not survive it:
// account_uuid becomes NULL and voip_status falls back to 0.
const char kStoreAccount[] =
    "INSERT OR REPLACE INTO %1 (id, number, real_name, nick_name, remark_name, portrait_id, hqportrait_id, gender, "
    "state_bits, send_status, is_friend, account_status, real_name_short, real_name_full, nick_name_short, "
    "nick_name_full, remark_name_short, remark_name_full, active_status) VALUES (:id, :number, :real_name, "
    ":nick_name, :remark_name, :portrait_id, :hqportrait_id, :gender, :state_bits, :send_status, :is_friend, "
    ":account_status, :real_name_short, :real_name_full, :nick_name_short, :nick_name_full, :remark_name_short, "
    ":remark_name_full, :active_status)";

// An update rather than a replace, so what a contact does not carry stays in the row:
// account_uuid, real_name, hqportrait_id, gender, state_bits and voip_status.
const char kUpdateContact[] =
    "UPDATE %1 SET number=:number, nick_name=:nick_name, remark_name=:remark_name, portrait_id=:portrait_id, "
    "send_status=:send_status, is_friend=:is_friend, account_status=:account_status, "
    "real_name_short=:real_name_short, real_name_full=:real_name_full, nick_name_short=:nick_name_short, "
    "nick_name_full=:nick_name_full, remark_name_short=:remark_name_short, remark_name_full=:remark_name_full, "
    "active_status=:active_status WHERE id=:id";

// Uses the same parameters as kUpdateContact, so storeContact can bind one list of values to
// either; a column added to one belongs in the other and in that list. Columns left out take their
// defaults, for example 0 for hqportrait_id and NULL for gender.
const char kInsertContact[] =
    "INSERT INTO %1 (id, number, nick_name, remark_name, portrait_id, send_status, is_friend, account_status, "
    "real_name_short, real_name_full, nick_name_short, nick_name_full, remark_name_short, remark_name_full, "
    "active_status) VALUES (:id, :number, :nick_name, :remark_name, :portrait_id, :send_status, :is_friend, "
    ":account_status, :real_name_short, :real_name_full, :nick_name_short, :nick_name_full, :remark_name_short, "
    ":remark_name_full, :active_status)";

// Replaces the whole row, so an account already known from a full record loses its real_name,
// gender, state_bits and account_uuid, which become NULL.
const char kStoreFriendSignal[] =
    "INSERT OR REPLACE INTO %1 (id, number, nick_name, remark_name, portrait_id, hqportrait_id, send_status, "
    "voip_status, is_friend, account_status, real_name_short, real_name_full, nick_name_short, nick_name_full, "
    "remark_name_short, remark_name_full, active_status) VALUES (:id, :number, :nick_name, :remark_name, "
    ":portrait_id, :hqportrait_id, :send_status, :voip_status, :is_friend, :account_status, :real_name_short, "
    ":real_name_full, :nick_name_short, :nick_name_full, :remark_name_short, :remark_name_full, :active_status)";

// A friend that is not deregistered; a row without a status is not deregistered either.
#define CURRENT_FRIEND "is_friend=1 AND account_status IS NOT 2"
// One column of the friend search; the pattern is made by likeEscaped.
#define MATCHES(column) column " LIKE :pattern ESCAPE '\\'"

using Values = QVector<QPair<QString, QVariant>>;

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

// An empty string, never a null one, so that the column holds '' rather than NULL.
QString nonNull(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// The pinyin keys of name under the column's "_short" (initials) and "_full" names.
void addPinyinKeys(Values &values, const char *column, const QString &name)
{
    qCDebug(sensitiveCategory) << "chinse change to pinyin " << name;
    QString initials;
    QString full;
    chinese2Pinyin::instance()->convert(name, initials, full);
    // The column nick_name gives :nick_name_short and :nick_name_full. The names must agree with
    // the placeholders in the store statements, or the keys are not bound.
    const QString base = QLatin1Char(':') + QLatin1String(column);
    values.append({base + QStringLiteral("_short"), nonNull(initials)});
    values.append({base + QStringLiteral("_full"), nonNull(full)});
}

// Keys of the three names, converted in the order nick name, legal name, remark name.
void addNameKeys(Values &values, const QString &nickName, const QString &realName, const QString &remarkName)
{
    addPinyinKeys(values, "nick_name", nickName);
    addPinyinKeys(values, "real_name", realName);
    addPinyinKeys(values, "remark_name", remarkName);
}

VmFriendInfo friendInfoOf(const QSqlQuery &query)
{
    // Filled by position: a select that lists its columns in another order would swap the names
    // without any error.
    return VmFriendInfo{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString()};
}

// Prepares sql with the table name for %1 and binds every value; an invalid query (which
// every later execution fails) when the caller has no connection.
QSqlQuery prepared(DBBase &db, const QString &table, const char *sql, const Values &values = {})
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    // SQL takes no parameter in place of a table name, so that goes in as text. The values are
    // bound separately and never become part of the statement.
    query.prepare(QString::fromLatin1(sql).replace(QStringLiteral("%1"), table));
    for (const auto &value : values)
        query.bindValue(value.first, value.second);
    return query;
}

// The first column of the row with this id, or an invalid value without one.
QVariant columnOf(DBBase &db, const QString &table, const char *sql, qint64 id)
{
    QSqlQuery query = prepared(db, table, sql, {{QStringLiteral(":id"), id}});
    // A failed query and a missing row look the same to the caller. Each caller turns the invalid
    // value into its own default: false in isFriend and isCancelled, 1 in sendStatus.
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return QVariant();
    return query.value(0);
}

// Every row of a select of id, nick_name, remark_name and number.
QList<VmFriendInfo> friendInfosOf(QSqlQuery &query)
{
    QList<VmFriendInfo> infos;
    // A failed query gives an empty list, which the caller cannot tell from no match.
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return infos;
    while (query.next())
        infos.append(friendInfoOf(query));
    return infos;
}

} // namespace

AccountTable::AccountTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("account_info"), db)
{
}

bool AccountTable::create()
{
    // The statement has IF NOT EXISTS, so a repeated call leaves an existing table and its rows as
    // they are.
    return createFromStatements("account_info", kCreateStatements, 1);
}

int32_t AccountTable::upgrade(int32_t from)
{
    // There is a step from this one version only. Any other comes back unchanged, as does this one
    // when the statement fails, so the result is kVersion only if the column was added.
    if (from != kVersionOneZero)
        return from;
    qDebug() << "Upgrade" << tableName() << "from" << from << "to" << kVersion;
    return createFromStatements("account_info", kUpgradeStatements, 1) ? kVersion : from;
}

void AccountTable::storeAccount(const proto::PBAccount &account)
{
    qCDebug(sensitiveCategory) << "Store account:" << account.id();
    const QString nickName = text(account.nick_name());
    const QString realName = text(account.real_name());
    const QString remarkName = text(account.remark_name());
    // Two columns are derived from state_bits: bit 0 gives is_friend, bit 5 the status. The value
    // 0x01 makes a friend with status 1. The value 0x21 makes a friend with status 2, who is
    // stored but left out by CURRENT_FRIEND.
    Values values{
        {QStringLiteral(":id"), qlonglong(account.id())},
        {QStringLiteral(":number"), text(account.number())},
        {QStringLiteral(":real_name"), realName},
        {QStringLiteral(":nick_name"), nickName},
        {QStringLiteral(":remark_name"), remarkName},
        {QStringLiteral(":portrait_id"), qlonglong(account.portrait_id())},
        {QStringLiteral(":hqportrait_id"), qlonglong(account.hqportrait_id())},
        {QStringLiteral(":gender"), account.gender()},
        {QStringLiteral(":state_bits"), account.state_bits()},
        {QStringLiteral(":send_status"), account.send_status()},
        {QStringLiteral(":is_friend"), (account.state_bits() & 1) != 0},
        {QStringLiteral(":account_status"), (account.state_bits() & kDeregisteredBit) ? kCancelledStatus : 1},
        {QStringLiteral(":active_status"), account.active_status()},
    };
    addNameKeys(values, nickName, realName, remarkName);
    QSqlQuery query = prepared(db(), tableName(), kStoreAccount, values);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void AccountTable::storeContact(const proto::FriendContext &context)
{
    const proto::Contact &contact = context.contact();
    qCDebug(sensitiveCategory) << "Store friend:" << contact.account_id();
    const QString nickName = text(contact.nick_name());
    const QString remarkName = text(contact.remark_name());
    // A pushed contact is a friend by definition here: whatever the row held before, it becomes a
    // friend with status 1, not deregistered, and send status 1, which lifts an earlier block.
    Values values{
        {QStringLiteral(":id"), qlonglong(contact.account_id())},
        {QStringLiteral(":number"), text(contact.number())},
        {QStringLiteral(":nick_name"), nickName},
        {QStringLiteral(":remark_name"), remarkName},
        {QStringLiteral(":portrait_id"), qlonglong(contact.portrait_id())},
        {QStringLiteral(":send_status"), 1},
        {QStringLiteral(":is_friend"), true},
        {QStringLiteral(":account_status"), 1},
        {QStringLiteral(":active_status"), contact.active_status()},
    };
    addNameKeys(values, nickName, text(contact.real_name()), remarkName);
    // Only the service thread writes this table, so no row can appear between the two.
    QSqlQuery update = prepared(db(), tableName(), kUpdateContact, values);
    // The insert runs only if the update succeeded and matched no row. SQLite counts matched rows
    // even when their values stay the same, so a repeated push counts 1 and returns here. After a
    // failed update the count says nothing, so no insert is tried.
    if (!DBBase::execQuery(update, __FILE__, __LINE__) || update.numRowsAffected() > 0)
        return;
    QSqlQuery insert = prepared(db(), tableName(), kInsertContact, values);
    DBBase::execQuery(insert, __FILE__, __LINE__);
}

void AccountTable::storeFriendSignal(const proto::FriendSignal &signal)
{
    qCDebug(sensitiveCategory) << "Store friend:" << signal.id();
    const QString nickName = text(signal.nick_name());
    const QString remarkName = text(signal.remark_name());
    // One field fills two columns. The value 1 makes a current and active friend; 2 makes one that
    // is deregistered and, since brief() takes only 1 as active, inactive as well.
    const qlonglong status = qlonglong(signal.account_status());
    Values values{
        {QStringLiteral(":id"), qlonglong(signal.id())},
        {QStringLiteral(":number"), text(signal.number())},
        {QStringLiteral(":nick_name"), nickName},
        {QStringLiteral(":remark_name"), remarkName},
        {QStringLiteral(":portrait_id"), qlonglong(signal.portrait_id())},
        {QStringLiteral(":hqportrait_id"), qlonglong(signal.hqportrait_id())},
        {QStringLiteral(":send_status"), signal.send_status()},
        {QStringLiteral(":voip_status"), signal.voip_status()},
        {QStringLiteral(":is_friend"), true},
        {QStringLiteral(":account_status"), status},
        {QStringLiteral(":active_status"), status},
    };
    // The list carries no legal name: its keys stay empty.
    addPinyinKeys(values, "nick_name", nickName);
    // kStoreFriendSignal names both placeholders, so they need a value even without a name.
    values.append({QStringLiteral(":real_name_short"), QStringLiteral("")});
    values.append({QStringLiteral(":real_name_full"), QStringLiteral("")});
    addPinyinKeys(values, "remark_name", remarkName);
    QSqlQuery query = prepared(db(), tableName(), kStoreFriendSignal, values);
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void AccountTable::clearFriends()
{
    qCDebug(sensitiveCategory) << "clear friend ";
    // Deletes whole rows, and tests is_friend alone, so deregistered friends go too. With friends
    // 1 and 2 and a non-friend 3 stored, only row 3 is left.
    QSqlQuery query = prepared(db(), tableName(), "DELETE FROM %1 WHERE is_friend=1");
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void AccountTable::unsetFriend(qint64 id)
{
    // friends(), friendCount() and searchFriends() leave the account out from now on, while
    // brief() and friendInfo() still find it, as they do not test is_friend. Without a row nothing
    // changes.
    QSqlQuery query = prepared(db(), tableName(), "UPDATE %1 SET is_friend=0 WHERE id=:id",
                               {{QStringLiteral(":id"), id}});
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void AccountTable::updateSendStatus(int status, qint64 id)
{
    // An account without a row does not get one here, and sendStatus goes on giving 1 for it.
    QSqlQuery query = prepared(db(), tableName(), "UPDATE %1 SET send_status=:send_status WHERE id=:id",
                               {{QStringLiteral(":send_status"), status}, {QStringLiteral(":id"), id}});
    DBBase::execQuery(query, __FILE__, __LINE__);
}

std::pair<bool, AccountBrief> AccountTable::brief(qint64 id)
{
    // The values are read back by index below, so the order of the columns matters and a new one
    // is best added at the end. As id is the primary key, a single next() reaches the only
    // possible row.
    QSqlQuery query = prepared(
        db(), tableName(),
        "SELECT number, nick_name, remark_name, portrait_id, hqportrait_id, active_status FROM %1 WHERE id=:id",
        {{QStringLiteral(":id"), id}});
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return {false, AccountBrief()};
    AccountBrief brief;
    brief.number = query.value(0).toString();
    brief.nickName = query.value(1).toString();
    brief.remarkName = query.value(2).toString();
    brief.portraitId = query.value(3).toLongLong();
    brief.hqPortraitId = query.value(4).toLongLong();
    // NULL reads as 0: inactive.
    brief.active = query.value(5).toInt() == 1;
    return {true, brief};
}

bool AccountTable::isFriend(qint64 id)
{
    // Looks at is_friend alone, so a deregistered friend still counts here although friends()
    // leaves it out.
    return columnOf(db(), tableName(), "SELECT is_friend FROM %1 WHERE id=:id", id).toBool();
}

bool AccountTable::isCancelled(qint64 id)
{
    // A missing row, a NULL status and a failed query all convert to 0, which is not 2, so each
    // reads as not deregistered.
    return columnOf(db(), tableName(), "SELECT account_status FROM %1 WHERE id=:id", id).toInt() == kCancelledStatus;
}

int AccountTable::sendStatus(qint64 id)
{
    const QVariant status = columnOf(db(), tableName(), "SELECT send_status FROM %1 WHERE id=:id", id);
    // The default has to be given explicitly: an invalid value would convert to 0, and canSendTo
    // would then treat every account without a row as blocked.
    return status.isValid() ? status.toInt() : 1;
}

int AccountTable::friendCount()
{
    // Uses the same condition as friends(), so the number agrees with the length of that list.
    // count(*) yields a row even for an empty table, so the early return below is reached when the
    // query fails.
    QSqlQuery query = prepared(db(), tableName(), "SELECT count(*) FROM %1 WHERE " CURRENT_FRIEND);
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return 0;
    return query.value(0).toInt();
}

VmFriendInfo AccountTable::friendInfo(qint64 id)
{
    // Finds any stored account, friend or not; a default VmFriendInfo stands for no row as well as
    // for a failed query.
    QSqlQuery query = prepared(db(), tableName(), "SELECT id, nick_name, remark_name, number FROM %1 WHERE id=:id",
                               {{QStringLiteral(":id"), id}});
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return VmFriendInfo();
    return friendInfoOf(query);
}

QList<VmFriendInfo> AccountTable::friends()
{
    // There is no ORDER BY, so callers must not rely on the order of the friends.
    QSqlQuery query = prepared(db(), tableName(),
                               "SELECT id, nick_name, remark_name, number FROM %1 WHERE " CURRENT_FRIEND);
    return friendInfosOf(query);
}

QList<VmFriendInfo> AccountTable::searchFriends(const QString &keyword)
{
    // The parentheses around the OR terms are needed: AND binds more tightly, and without them a
    // match in a later column would bring in accounts that are no friends. One bound pattern
    // serves every column, with % on both sides so that the keyword may stand anywhere; an empty
    // keyword gives %% and matches every current friend. A NULL column, such as real_name of an
    // account inserted from a contact, does not match but does not spoil the other terms either.
    QSqlQuery query = prepared(
        db(), tableName(),
        "SELECT id, nick_name, remark_name, number FROM %1 WHERE " CURRENT_FRIEND " AND ("
        MATCHES("real_name_short") " OR " MATCHES("real_name_full") " OR " MATCHES("nick_name_short") " OR "
        MATCHES("nick_name_full") " OR " MATCHES("remark_name_short") " OR " MATCHES("remark_name_full") " OR "
        MATCHES("nick_name") " OR " MATCHES("real_name") " OR " MATCHES("remark_name") " OR " MATCHES("number") ")",
        {{QStringLiteral(":pattern"), QLatin1Char('%') + likeEscaped(keyword) + QLatin1Char('%')}});
    return friendInfosOf(query);
}

} // namespace velmora
