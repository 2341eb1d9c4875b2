#pragma once
// The per-account database "addressbook": enterprises, their address-book versions,
// sectors, staff and staff-to-sector memberships, and the visibility rules that decide
// which sectors, and so which staff, the signed-in user may see.
//
// AddressBookService owns the one instance and is its only writer. Writers run on the
// service thread and on the thread that delivers HTTP replies; readers on any thread.
// Every thread works on its own connection (DatabaseService), and SQLite's write lock
// with the busy time-out serialises writers. Failures come back as false; the statement
// that failed has been logged.
//
// A store replaces or changes an enterprise's rows, sets its version and applies its
// visibility rule in one transaction: it takes effect whole or not at all.

#include "business/addressbook/EnterpriseInfo.h"
#include "business/addressbook/EnterpriseTable.h"
#include "business/addressbook/OrgVersionTable.h"
#include "business/addressbook/SectorTable.h"
#include "business/addressbook/StaffSectorsTable.h"
#include "business/addressbook/StaffTable.h"
#include "business/db/DBBase.h"

#include <QList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmora {

class AddressBookDB : public DBBase {
public:
    AddressBookDB();

    // Records the signed-in account, whose sectors the default rule shows, then creates
    // or upgrades the tables in one transaction.
    bool createTables(int64_t account);
    int64_t account() const { return m_account.load(); }

    // Empties the five tables (each even when another fails); always true.
    bool clearAll();
    // Deletes the data of every enterprise not in ids.
    bool syncEnterprises(const QList<qint64> &ids);
    bool deleteEnterprise(int64_t id);

    bool isStaffAccount(int64_t account);
    // Rewrite the account's rows (StaffTable::linkAccountByMobile, updateAccountMobile).
    void linkAccountByMobile(const proto::PBAccount &account);
    void updateAccountMobile(const proto::PBAccount &account);

    // Grows after every write attempt through this class (and at each sign-in), once the
    // write has ended: a reader that copied the rows after reading it holds rows at least
    // that new.
    uint64_t generation() const { return m_generation.load(); }
    // The stored address-book version; -1 when none.
    int64_t enterpriseVersion(int64_t id);

    bool storeEnterpriseConfig(const proto::StaffFieldConfig &config);
    // Replaces one enterprise by info.fullData; nothing is written when its version is the
    // stored one.
    bool storeFullEnterpriseData(const EnterpriseInfo &info);
    // Applies info.change; nothing is written when its version is info.currentVersion.
    bool storeIncrementEnterpriseData(const EnterpriseInfo &info);
    // Recomputes the visible flags of the enterprise's sectors in a transaction of its own.
    bool applyEnterpriseRule(int64_t enterpriseId, const proto::AddressBookRule &rule);
    // The rule of type 2, inside the caller's transaction: for each sector the account
    // belongs to in the enterprise, the subtree of its nearest flagged ancestor (or of its
    // top sector) becomes visible.
    bool applyDefaultRule(int64_t enterpriseId);

    EnterpriseTable &enterpriseTable() { return m_enterprise; }
    OrgVersionTable &orgVersionTable() { return m_orgVersion; }
    SectorTable &sectorTable() { return m_sector; }
    StaffTable &staffTable() { return m_staff; }
    StaffSectorsTable &staffSectorsTable() { return m_staffSectors; }

private:
    // Runs steps in a transaction, committed only when they return true.
    bool inTransaction(const std::function<bool()> &steps);
    // Runs the steps of a store in a transaction unless version is the current one.
    bool storeNewVersion(int64_t enterpriseId, int64_t version, int64_t current, const std::function<bool()> &steps);
    // The rule's steps, inside the caller's transaction.
    bool applyRule(int64_t enterpriseId, const proto::AddressBookRule &rule);

    EnterpriseTable m_enterprise;
    OrgVersionTable m_orgVersion;
    SectorTable m_sector;
    StaffTable m_staff;
    StaffSectorsTable m_staffSectors;
    std::atomic<int64_t> m_account{-1};
    std::atomic<uint64_t> m_generation{0};
};

} // namespace velmora
