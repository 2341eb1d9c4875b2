#pragma once
// The signed-in account's encrypted "message" database: its version table, the messages
// (MessageTable), the read positions agreed with the other device (MessageSyncTable) and the
// virtual groups of one-to-one conversations (VirtualGroupTable).
// The message service owns one for the life of the program and prepares its tables at
// every sign-in; statements run on the calling thread's connection.

#include "business/db/DBBase.h"
#include "business/message/MessageSyncTable.h"
#include "business/message/MessageTable.h"
#include "business/message/VirtualGroupTable.h"

namespace velmora {

class MessageDB : public DBBase {
public:
    MessageDB();
    ~MessageDB() override;

    // Creates or upgrades the tables of the signed-in account's file in one transaction;
    // false when that fails (the program is then stopping on unusable data). Then adds the
    // messages' page index where an older file lacks it (a failure there is only logged).
    bool createTables();

    MessageTable &messageTable() { return m_messages; }
    MessageSyncTable &messageSyncTable() { return m_sync; }
    VirtualGroupTable &virtualGroupTable() { return m_virtualGroups; }

private:
    MessageTable m_messages;
    MessageSyncTable m_sync;
    VirtualGroupTable m_virtualGroups;
};

} // namespace velmora
