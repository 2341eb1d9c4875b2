#pragma once
// Table "virtual_group": for each peer account, the virtual group whose key encrypts the
// one-to-one conversation with it, and the cipher version to use. Entries are fetched
// from the server on demand, so an upgrade may simply empty the table. Statements run on
// the calling thread's connection (any thread); failures are logged by DBBase::execQuery.
// Every entry read or written through this object is also kept in memory (one is looked up
// for every one-to-one message received), so changes to the table go through store() and
// remove(); forget() drops what is kept, as the message database does at every sign-in.

#include "business/db/TableBase.h"

#include <QHash>
#include <QMutex>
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
    // Deletes the entry of the peer.
    void remove(int64_t accountId);
    // Drops the entries kept in memory (the rows stay).
    void forget();

private:
    void keep(const VirtualGroupEntry &entry);

    QMutex m_lock;
    QHash<int64_t, VirtualGroupEntry> m_kept;
};

} // namespace velmora
