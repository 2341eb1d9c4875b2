/*
 * Builds the parameterised SQL for the authorisation rows and runs it through DBBase, with %1
 * standing for the table's name. The three queries share one reader that turns result rows into
 * records by column position, so their SELECT * depends on the column order set when the table is
 * created.
 */
#include "business/workbench/AuthorizedAppsTable.h"

#include "business/db/DBBase.h"
#include "business/workbench/AllAppsTable.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

AuthorizedAppsTable::AuthorizedAppsTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("authorized_apps"), db)
{
}

bool AuthorizedAppsTable::create()
{
    // The unique index is what makes INSERT OR IGNORE in insertAuthorization skip a repeated pair;
    // without it each repeat would add a row.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\"enterprise_id\" INTEGER,\"app_id\" TEXT,\"timestamp\" INTEGER)",
        "CREATE UNIQUE INDEX 'idx_authorized_app_id' ON '%1' ('enterprise_id','app_id')",
    };
    return createFromStatements("authorized_apps", statements, 2);
}

QList<AuthorizedApp> AuthorizedAppsTable::rows(QSqlQuery &query)
{
    QList<AuthorizedApp> found;
    // A failed query and one without matches both give an empty list, so callers cannot tell them
    // apart.
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return found;
    while (query.next()) {
        AuthorizedApp app;
        app.enterpriseId = query.value(0).toLongLong();
        app.appId = query.value(1).toString();
        app.timestamp = query.value(2).toLongLong();
        found.append(app);
    }
    return found;
}

QList<AuthorizedApp> AuthorizedAppsTable::allAuthorizations()
{
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1"));
    return rows(query);
}

QList<AuthorizedApp> AuthorizedAppsTable::authorizationsOfEnterprise(qint64 enterpriseId)
{
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE enterprise_id=:enterprise_id"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    return rows(query);
}

AuthorizedApp AuthorizedAppsTable::findAuthorization(qint64 enterpriseId, const QString &appId)
{
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE enterprise_id=:enterprise_id AND app_id =:id"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    // A null QString would be bound as SQL NULL, which equals nothing in a comparison, hence
    // notNull.
    query.bindValue(QStringLiteral(":id"), notNull(appId));
    // value(0) gives a default record when the list is empty; the unique index allows at most one
    // row.
    AuthorizedApp app = rows(query).value(0);
    if (!app.appId.isEmpty())
        app.enterpriseId = enterpriseId;
    return app;
}

bool AuthorizedAppsTable::insertAuthorization(qint64 enterpriseId, const QString &appId)
{
    QSqlQuery query = prepare(QStringLiteral(
        "INSERT OR IGNORE INTO %1 (enterprise_id,app_id,timestamp) VALUES (:enterprise_id,:app_id,:timestamp)"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    query.bindValue(QStringLiteral(":app_id"), notNull(appId));
    // Milliseconds since 1970 in UTC. If enterprise 7 and app "a" were stored at 1000, inserting
    // them again at 2000 leaves 1000 in place and is no SQL error.
    query.bindValue(QStringLiteral(":timestamp"), QDateTime::currentMSecsSinceEpoch());
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

bool AuthorizedAppsTable::deleteAuthorization(qint64 enterpriseId, const QString &appId)
{
    qCDebug(sensitiveCategory) << "Delete authorized app:" << enterpriseId << appId;
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE enterprise_id=:enterprise_id and app_id=:app_id"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    query.bindValue(QStringLiteral(":app_id"), notNull(appId));
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

} // namespace velmora
