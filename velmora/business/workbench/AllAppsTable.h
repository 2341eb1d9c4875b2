#pragma once
// "all_apps": the app store of every enterprise of the account, one row per app, in the
// order the server listed them (row id). (enterprise_id, app_id) is unique: a second app of
// the same id is ignored. Called from any thread on that thread's connection; readers give
// empty records when a statement fails or finds nothing, writers false (logged).

#include "business/db/TableBase.h"
#include "business/workbench/WorkbenchRecords.h"

#include <QList>

namespace velmora {

// text, or "" for a null text: NULL values never collide in a unique index.
QString notNull(const QString &text);

class AllAppsTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit AllAppsTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override { return defaultUpgrade(from); }

    WorkbenchApp findApp(qint64 enterpriseId, const QString &appId);
    WorkbenchApp findAppByKey(qint64 enterpriseId, const QString &appKey);
    QList<WorkbenchApp> appsOfEnterprise(qint64 enterpriseId);
    bool deleteApps(qint64 enterpriseId);
    // One statement per app in order; the first failure ends the loop, earlier rows stay.
    bool insertApps(qint64 enterpriseId, const QList<WorkbenchApp> &apps);

private:
    QList<WorkbenchApp> select(const QString &condition, const QString &name, const QString &value, qint64 enterpriseId);
};

} // namespace velmora
