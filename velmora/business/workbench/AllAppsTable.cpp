/*
 * Reads and replaces the app lists of enterprises in SQLite. The three finders share select(),
 * which adds their condition to a common query and turns rows into records through appOf(). A
 * refresh needs deleteApps() before insertApps(), because an insert leaves a row with the same ids
 * as it was. Nothing here opens a transaction around the two.
 */
#include "business/workbench/AllAppsTable.h"

#include "business/db/DBBase.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

namespace {

// Columns are read by position in the order create() declares them: 0 is id and 1 is
// enterprise_id, so app_id is 2 and category_name 12. A column added or moved in the table must be
// matched here.
WorkbenchApp appOf(const QSqlQuery &row)
{
    WorkbenchApp app;
    app.appId = row.value(2).toString();
    app.name = row.value(3).toString();
    app.publisher = row.value(4).toString();
    app.type = row.value(5).toString();
    app.frequent = row.value(6).toInt();
    app.icon = row.value(7).toString();
    app.appKey = row.value(8).toString();
    app.versionCode = row.value(9).toInt();
    app.homePage = row.value(10).toString();
    app.categoryId = row.value(11).toString();
    app.categoryName = row.value(12).toString();
    return app;
}

} // namespace

QString notNull(const QString &text)
{
    // A missing id binds as "" rather than NULL, so the unique index keeps one of them.
    return text.isNull() ? QStringLiteral("") : text;
}

AllAppsTable::AllAppsTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("all_apps"), db)
{
}

bool AllAppsTable::create()
{
    // There is no IF NOT EXISTS, so creating over an existing table fails. The count passed below
    // must equal the number of statements. As an INTEGER PRIMARY KEY, id is filled in by SQLite
    // when the insert leaves it out.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\"id\" INTEGER PRIMARY KEY,\"enterprise_id\" INTEGER,\"app_id\" TEXT,\"name\" TEXT,"
        "\"publisher\" TEXT,\"type\" TEXT,\"frequent\" INTEGER,\"icon\" TEXT,\"app_key\" TEXT,\"version_code\" INTEGER,"
        "\"home_page\" TEXT,\"category_id\" TEXT,\"category_name\" TEXT)",
        "CREATE UNIQUE INDEX 'idx_app_id' ON '%1' ('enterprise_id','app_id')",
    };
    return createFromStatements("all_apps", statements, 2);
}

// The condition goes into the SQL as it stands, so it must be fixed text with its variable part as
// a placeholder; name and value fill that placeholder, and an empty name means there is none. A
// failed statement and an empty result both give an empty list.
QList<WorkbenchApp> AllAppsTable::select(const QString &condition, const QString &name, const QString &value,
                                         qint64 enterpriseId)
{
    QList<WorkbenchApp> apps;
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE enterprise_id=:enterprise_id") + condition);
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    if (!name.isEmpty())
        query.bindValue(name, value);
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return apps;
    while (query.next())
        apps.append(appOf(query));
    return apps;
}

WorkbenchApp AllAppsTable::findApp(qint64 enterpriseId, const QString &appId)
{
    // value(0) on an empty list gives a default-constructed record, so a caller can recognise a
    // miss by its empty appId.
    return select(QStringLiteral(" and app_id=:app_id"), QStringLiteral(":app_id"), appId, enterpriseId).value(0);
}

WorkbenchApp AllAppsTable::findAppByKey(qint64 enterpriseId, const QString &appKey)
{
    // Unlike app_id, app_key has no unique index and the query no order; if several apps share a
    // key, the first row returned is taken.
    return select(QStringLiteral(" and app_key=:app_key"), QStringLiteral(":app_key"), appKey, enterpriseId).value(0);
}

QList<WorkbenchApp> AllAppsTable::appsOfEnterprise(qint64 enterpriseId)
{
    return select(QStringLiteral(" ORDER by id"), QString(), QString(), enterpriseId);
}

bool AllAppsTable::deleteApps(qint64 enterpriseId)
{
    qCDebug(sensitiveCategory) << "Delete apps:" << enterpriseId;
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE enterprise_id=:id"));
    query.bindValue(QStringLiteral(":id"), enterpriseId);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

// An ignored duplicate counts as success, and so does an empty list. If app "a" is stored with
// version code 1 and comes again with 2, the result is true and the row still says 1.
bool AllAppsTable::insertApps(qint64 enterpriseId, const QList<WorkbenchApp> &apps)
{
    QSqlQuery query = prepare(QStringLiteral(
        "INSERT OR IGNORE INTO %1 (enterprise_id,app_id,name,publisher,type,frequent,icon,app_key,version_code,"
        "home_page,category_id,category_name) VALUES (:enterprise_id,:app_id,:name,:publisher,:type,:frequent,:icon,"
        ":app_key,:version_code,:home_page,:category_id,:category_name)"));
    // The statement is prepared once and run for each app. Bindings persist between runs, so every
    // placeholder is set anew and no value of the previous app carries over.
    for (const WorkbenchApp &app : apps) {
        query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
        query.bindValue(QStringLiteral(":app_id"), notNull(app.appId));
        query.bindValue(QStringLiteral(":name"), app.name);
        query.bindValue(QStringLiteral(":publisher"), app.publisher);
        query.bindValue(QStringLiteral(":type"), app.type);
        query.bindValue(QStringLiteral(":frequent"), app.frequent);
        query.bindValue(QStringLiteral(":icon"), app.icon);
        query.bindValue(QStringLiteral(":app_key"), app.appKey);
        query.bindValue(QStringLiteral(":version_code"), app.versionCode);
        query.bindValue(QStringLiteral(":home_page"), app.homePage);
        query.bindValue(QStringLiteral(":category_id"), app.categoryId);
        query.bindValue(QStringLiteral(":category_name"), app.categoryName);
        if (!DBBase::execQuery(query, __FILE__, __LINE__))
            return false;
    }
    return true;
}

} // namespace velmora
