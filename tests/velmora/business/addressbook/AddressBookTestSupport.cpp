#include "AddressBookTestSupport.h"

#include "DbTestSupport.h"

#include <QSqlQuery>
#include <QSqlRecord>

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
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

QStringList AddressBookTest::rows(const QString &sql)
{
    QStringList result;
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.value(i).isNull() ? QStringLiteral("NULL") : query.value(i).toString());
        result.append(columns.join(QLatin1Char('|')));
    }
    return result;
}

QStringList AddressBookTest::sortedRows(const QString &sql)
{
    QStringList result = rows(sql);
    result.sort();
    return result;
}

bool AddressBookTest::abortOn(const QString &kind, const QString &table, const QString &condition)
{
    const QString name = QStringLiteral("abort_") + kind.toLower() + QLatin1Char('_') + table;
    return exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 WHEN %4 BEGIN SELECT RAISE(ABORT, 'aborted by test'); END")
                    .arg(name, kind, table, condition));
}

} // namespace velmora::test
