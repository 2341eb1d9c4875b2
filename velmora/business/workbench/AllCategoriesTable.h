#pragma once
// "all_categories": the app categories of every enterprise of the account with their
// display positions. (enterprise_id, category_id) is unique: a second category of the same
// id is ignored. Called from any thread on that thread's connection.

#include "business/db/TableBase.h"
#include "business/workbench/WorkbenchRecords.h"

#include <QList>

namespace velmora {

class AllCategoriesTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit AllCategoriesTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override { return defaultUpgrade(from); }

    // By display position.
    QList<WorkbenchCategory> categoriesOfEnterprise(qint64 enterpriseId);
    bool deleteCategories(qint64 enterpriseId);
    // One statement per category in order; the first failure ends the loop.
    bool insertCategories(qint64 enterpriseId, const QList<WorkbenchCategory> &categories);
};

} // namespace velmora
