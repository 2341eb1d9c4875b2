#pragma once
// Table "message_sync" of the message database: for each conversation (session type and
// session id), the newest read position known on this device and whether the user's other
// device still has to be told of it. Positions are learned again from both devices, so an
// upgrade from 1.0 simply empties the table. Statements run on the calling thread's
// connection (any thread); failures are logged by DBBase::execQuery and reported as false
// or an empty result.

#include "business/db/TableBase.h"

#include <cstdint>
#include <vector>

namespace velmora {

struct ReadPositionRow {
    int32_t sessionType = 0;
    int64_t sessionId = 0;
    int64_t readTs = 0;
    bool synced = true;
};

class MessageSyncTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10001;

    explicit MessageSyncTable(DBBase &db);

    bool create() override;
    // From 1.0: drops the table and creates it again; 1.0 when the drop fails.
    int32_t upgrade(int32_t from) override;

    std::vector<ReadPositionRow> selectAll();
    std::vector<ReadPositionRow> selectUnsynced();
    bool insertOrReplace(int32_t sessionType, int64_t sessionId, int64_t readTs, bool synced);
    // Marks the row synced only while it still holds readTs: a newer position written
    // meanwhile stays to be sent.
    bool markSynced(int32_t sessionType, int64_t sessionId, int64_t readTs);

private:
    std::vector<ReadPositionRow> rows(const QString &sql);
};

} // namespace velmora
