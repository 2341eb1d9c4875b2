#pragma once
// The per-account database "workbench": the app store of every enterprise of the account
// (apps and categories) and the user's app authorisations. WorkBenchService owns the one
// instance and is its only writer; every thread works on its own connection.

#include "business/db/DBBase.h"
#include "business/workbench/AllAppsTable.h"
#include "business/workbench/AllCategoriesTable.h"
#include "business/workbench/AuthorizedAppsTable.h"

namespace velmora {

class WorkbenchDB : public DBBase {
public:
    WorkbenchDB();

    // Creates or upgrades the three tables in one transaction.
    bool createTables();

    AllAppsTable &apps() { return m_apps; }
    AllCategoriesTable &categories() { return m_categories; }
    AuthorizedAppsTable &authorizations() { return m_authorizations; }

private:
    AllAppsTable m_apps;
    AllCategoriesTable m_categories;
    AuthorizedAppsTable m_authorizations;
};

} // namespace velmora
