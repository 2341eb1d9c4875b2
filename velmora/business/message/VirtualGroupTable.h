#pragma once
// Table "virtual_group": for each peer account, the virtual group whose key encrypts the
// one-to-one conversation with it, and the cipher version to use. Entries are fetched
// from the server on demand, so an upgrade may simply empty the table. Statements run on
// the calling thread's connection (any thread); failures are logged by DBBase::execQuery.

#include "business/db/TableBase.h"

#include <QString>

#include <cstdint>

namespace velmora {

struct VirtualGroupEntry {
    int64_t accountId = -1;         // -1 when there is no row
    QString virtualGroupId;         // empty when there is no row
    int32_t cipherTextVersion = 0;  // 0 when there is no row
};

class VirtualGroupTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10001;

    explicit VirtualGroupTable(DBBase &db);

    bool create() override;
    // From 1.0: drops the table and creates it again.
    int32_t upgrade(int32_t from) override;

    // The entry of the peer; the empty entry when it has none.
    VirtualGroupEntry select(int64_t accountId);
    // Inserts or replaces the entry of entry.accountId.
    void store(const VirtualGroupEntry &entry);
};

} // namespace velmora
