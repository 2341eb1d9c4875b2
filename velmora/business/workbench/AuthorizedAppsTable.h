#pragma once
// "authorized_apps": the apps the user authorised, per enterprise, with the time of the
// authorisation. (enterprise_id, app_id) is unique: a second authorisation keeps the first
// and its time. Called from any thread on that thread's connection.

#include "business/db/TableBase.h"
#include "business/workbench/WorkbenchRecords.h"

#include <QList>

namespace velmora {

class AuthorizedAppsTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit AuthorizedAppsTable(DBBase &db);

    bool create() override;
    int32_t upgrade(int32_t from) override { return defaultUpgrade(from); }

    QList<AuthorizedApp> allAuthorizations();
    QList<AuthorizedApp> authorizationsOfEnterprise(qint64 enterpriseId);
    // The stored authorisation, or one with an empty appId.
    AuthorizedApp findAuthorization(qint64 enterpriseId, const QString &appId);
    // Stamped with the current time; an existing one is kept as it is.
    bool insertAuthorization(qint64 enterpriseId, const QString &appId);
    bool deleteAuthorization(qint64 enterpriseId, const QString &appId);

private:
    QList<AuthorizedApp> rows(QSqlQuery &query);
};

} // namespace velmora
