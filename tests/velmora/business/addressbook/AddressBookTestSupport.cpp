/*
 * Runs the fixture's SQL through the store under test: SetUp signs in and creates the tables
 * first, then each helper takes a new query from db, so statements and checks work on the store's
 * own database.
 */
#include "AddressBookTestSupport.h"

#include "DbTestSupport.h"

#include <QSqlQuery>

namespace velmora::test {

void AddressBookTest::SetUp()
{
    signIn(kAccount);
    ASSERT_TRUE(db.createTables(kAccount));
}

bool AddressBookTest::exec(const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.prepare(sql);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

QVariant AddressBookTest::scalar(const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    // A failed statement gives the same invalid value as an empty result.
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

QStringList AddressBookTest::rows(const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    // A failure is recorded with its SQL, but the test goes on.
    EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
    return rowsOf(query);
}

QStringList AddressBookTest::sortedRows(const QString &sql)
{
    QStringList result = rows(sql);
    result.sort();
    return result;
}

bool AddressBookTest::abortOn(const QString &kind, const QString &table, const QString &condition)
{
    return exec(abortTriggerSql(kind, table, condition));
}

} // namespace velmora::test
