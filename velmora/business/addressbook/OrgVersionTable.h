#pragma once
// "org_version": per enterprise, the address-book version last stored (book_group_id),
// which tells the service whether a fetched book or increment is newer than what it
// holds; -1 means none. Writers run inside AddressBookDB's transactions; readers are
// called from any thread, each on its own connection.

#include "business/addressbook/EnterpriseRowsTable.h"

namespace velmora {

class OrgVersionTable : public EnterpriseRowsTable {
public:
    static constexpr int32_t kVersion = 0x10002;

    explicit OrgVersionTable(DBBase &db);

    bool create() override;
    // Each step from 1.0 resets every stored version to -1, so every book is fetched in
    // full once.
    int32_t upgrade(int32_t from) override;

    // The stored version; 0 when it is NULL, -1 without a row or when the query fails.
    qint64 bookGroupId(qint64 enterpriseId);
    // Sets the version, adding the row when missing; its other columns keep their values.
    bool storeBookGroupId(qint64 enterpriseId, qint64 bookGroupId);
};

} // namespace velmora
