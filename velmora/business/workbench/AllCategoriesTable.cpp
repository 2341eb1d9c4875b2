/*
 * Keeps the app categories of each enterprise in SQLite, with the position of each category stored
 * beside its name. Reading sorts by that stored position, so the order of insertion does not
 * matter. As an existing category is ignored on insert, deleteCategories() has to run first for
 * new names or positions to take effect.
 */
#include "business/workbench/AllCategoriesTable.h"

#include "business/db/DBBase.h"
#include "business/workbench/AllAppsTable.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVariant>

namespace velmora {

AllCategoriesTable::AllCategoriesTable(DBBase &db)
    : TableBase(kVersion, QStringLiteral("all_categories"), db)
{
}

bool AllCategoriesTable::create()
{
    // The index covers the pair, so two enterprises may use the same category_id while one
    // enterprise holds it once.
    static const char *const statements[] = {
        "CREATE TABLE '%1' (\"enterprise_id\" INTEGER,\"category_id\" TEXT,\"category_name\" TEXT,"
        "\"category_index\" INTEGER)",
        "CREATE UNIQUE INDEX 'idx_category_id' ON '%1' ('enterprise_id','category_id')",
    };
    return createFromStatements("all_categories", statements, 2);
}

QList<WorkbenchCategory> AllCategoriesTable::categoriesOfEnterprise(qint64 enterpriseId)
{
    QList<WorkbenchCategory> categories;
    QSqlQuery query = prepare(QStringLiteral("SELECT * FROM %1 WHERE enterprise_id=:enterprise_id ORDER by category_index"));
    query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return categories;
    // Positions follow the column order in create(): 0 is enterprise_id, which the record leaves
    // out, so the three fields come from 1, 2 and 3.
    while (query.next())
        categories.append({query.value(1).toString(), query.value(2).toString(), query.value(3).toInt()});
    return categories;
}

bool AllCategoriesTable::deleteCategories(qint64 enterpriseId)
{
    qCDebug(sensitiveCategory) << "Delete categories:" << enterpriseId;
    QSqlQuery query = prepare(QStringLiteral("DELETE FROM %1 WHERE enterprise_id=:id"));
    query.bindValue(QStringLiteral(":id"), enterpriseId);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

// Stops at the first failing statement and keeps the rows already written, unless the caller has a
// transaction to roll back.
bool AllCategoriesTable::insertCategories(qint64 enterpriseId, const QList<WorkbenchCategory> &categories)
{
    QSqlQuery query = prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (enterprise_id,category_id,category_name,"
                                             "category_index) VALUES (:enterprise_id,:category_id,:category_name,"
                                             ":category_index)"));
    for (const WorkbenchCategory &category : categories) {
        query.bindValue(QStringLiteral(":enterprise_id"), enterpriseId);
        // With "" in place of NULL, two categories without an id collide in the unique index: the
        // first is stored and the second ignored.
        query.bindValue(QStringLiteral(":category_id"), notNull(category.categoryId));
        query.bindValue(QStringLiteral(":category_name"), category.categoryName);
        query.bindValue(QStringLiteral(":category_index"), category.index);
        if (!DBBase::execQuery(query, __FILE__, __LINE__))
            return false;
    }
    return true;
}

} // namespace velmora
