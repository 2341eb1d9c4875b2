/*
 * Stores the virtual group of each peer in SQLite, with a hash in front of the table to spare
 * repeated queries. A select() tries the hash first and fills it from the row it reads; store()
 * and remove() change both. One mutex guards the hash and is not held while a statement runs, so a
 * slow query does not block lookups of entries already in memory.
 */
#include "business/message/VirtualGroupTable.h"

#include "business/db/DBBase.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

namespace velmora {

namespace {

// With account_id as the primary key, the INSERT OR REPLACE in store() overwrites the peer's row
// instead of adding a second one.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS %1 (account_id INTEGER PRIMARY KEY, virtual_group_id TEXT NOT NULL, "
    "cipher_text_version INTEGER)",
};

const char *const kDropStatements[] = {"DROP TABLE IF EXISTS %1"};

} // namespace

VirtualGroupTable::VirtualGroupTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("virtual_group"), db)
{
}

bool VirtualGroupTable::create()
{
    // Entries kept from an earlier table would otherwise still be answered by select() with no row
    // behind them.
    forget();
    return createFromStatements("virtual_group", kCreateStatements, 1);
}

int32_t VirtualGroupTable::upgrade(int32_t from)
{
    // Only 0x10000 is converted; any other version, 0x10001 included, comes back unchanged. A
    // failed drop or create also returns from, so the result is kVersion only when the new table
    // exists.
    if (from != 0x10000)
        return from;
    qDebug() << "Upgrade" << "virtual_group" << "from" << from << "to" << kVersion;
    forget();
    return createFromStatements("virtual_group", kDropStatements, 1) && create() ? kVersion : from;
}

VirtualGroupEntry VirtualGroupTable::select(int64_t accountId)
{
    {
        QMutexLocker locker(&m_lock);
        const auto kept = m_kept.constFind(accountId);
        if (kept != m_kept.cend())
            return *kept;
    }
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral(
        "SELECT virtual_group_id, cipher_text_version FROM virtual_group WHERE account_id=:account_id"));
    query.bindValue(QStringLiteral(":account_id"), qlonglong(accountId));
    // A missing row is not remembered: a peer without an entry costs a query on every call, and a
    // row stored later is found at once.
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return VirtualGroupEntry();
    const VirtualGroupEntry entry{accountId, query.value(0).toString(), query.value(1).toInt()};
    keep(entry);
    return entry;
}

void VirtualGroupTable::store(const VirtualGroupEntry &entry)
{
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO virtual_group (account_id, virtual_group_id, "
                                 "cipher_text_version) VALUES (:account_id, :virtual_group_id, :cipher_text_version)"));
    query.bindValue(QStringLiteral(":account_id"), qlonglong(entry.accountId));
    query.bindValue(QStringLiteral(":virtual_group_id"), entry.virtualGroupId);
    query.bindValue(QStringLiteral(":cipher_text_version"), entry.cipherTextVersion);
    const bool stored = DBBase::execQuery(query, __FILE__, __LINE__);
    QMutexLocker locker(&m_lock);
    // Memory follows the outcome of the statement. After a failure the kept entry is dropped, so
    // the next select() reads what the table really holds.
    if (stored)
        m_kept.insert(entry.accountId, entry);
    else
        m_kept.remove(entry.accountId);
}

void VirtualGroupTable::remove(int64_t accountId)
{
    {
        QMutexLocker locker(&m_lock);
        m_kept.remove(accountId);
    }
    QSqlQuery query = db().createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("DELETE FROM virtual_group WHERE account_id=:account_id"));
    query.bindValue(QStringLiteral(":account_id"), qlonglong(accountId));
    DBBase::execQuery(query, __FILE__, __LINE__);
}

void VirtualGroupTable::forget()
{
    QMutexLocker locker(&m_lock);
    m_kept.clear();
}

void VirtualGroupTable::keep(const VirtualGroupEntry &entry)
{
    // A store() that ran since the row was read wins.
    QMutexLocker locker(&m_lock);
    if (!m_kept.contains(entry.accountId))
        m_kept.insert(entry.accountId, entry);
}

} // namespace velmora
