/*
 * Turns SQL templates into statements for one table by putting its name in place of %1, then has
 * DBBase make, keep or run them. A name cannot be a bound value, hence the text replacement; row
 * values are still bound by the caller.
 */
#include "business/db/TableBase.h"

#include "business/db/DBBase.h"

#include <QDebug>
#include <QSqlQuery>

namespace velmora {

TableBase::TableBase(int32_t version, const QString &name, DBBase &db)
    : m_version(version)
    , m_name(name)
    , m_db(&db)
{
}

TableBase::~TableBase() = default;

bool TableBase::clear()
{
    qDebug() << "Clear table" << m_name;
    QSqlQuery query = m_db->createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("DELETE FROM %1").arg(m_name));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

QSqlQuery TableBase::prepare(const QString &sql) const
{
    QSqlQuery query = m_db->createQuery(__FILE__, __LINE__);
    // Replaces in a copy, since sql is const and replace changes its string in place.
    query.prepare(QString(sql).replace(QStringLiteral("%1"), m_name));
    return query;
}

platform::SqlCipherBatch TableBase::prepareBatch(const QString &sql) const
{
    return m_db->createBatch(QString(sql).replace(QStringLiteral("%1"), m_name), __FILE__, __LINE__);
}

QSqlQuery TableBase::keptPrepared(const QString &sql) const
{
    // The name goes in first because kept statements are found again by their full text.
    return m_db->keptQuery(QString(sql).replace(QStringLiteral("%1"), m_name));
}

int32_t TableBase::defaultUpgrade(int32_t from) const
{
    qWarning() << "Upgrade from" << from << "to" << 0x10000;
    return from;
}

bool TableBase::createFromStatements(const char *tableName, const char *const *statements, int count)
{
    const QString name = QString::fromUtf8(tableName);
    for (int i = 0; i < count; ++i) {
        QSqlQuery query = m_db->createQuery(__FILE__, __LINE__);
        query.prepare(QString::fromUtf8(statements[i]).replace(QStringLiteral("%1"), name));
        // Statements that already ran are not undone here, so a false return can leave the table
        // without its indexes.
        if (!DBBase::execQuery(query, __FILE__, __LINE__))
            return false;
    }
    return true;
}

} // namespace velmora
