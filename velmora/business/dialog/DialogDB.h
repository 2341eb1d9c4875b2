#pragma once
// The signed-in account's encrypted "dialog" database: its version table, the
// conversations (DialogTable) and the unread messages that mention the user
// (UnreadAtTable). The dialog service owns the one instance for the life of the program,
// prepares the tables at every sign-in before any other use, and is its only user, on
// its own thread's connection. Nothing here locks.

#include "business/db/DBBase.h"
#include "business/dialog/DialogTable.h"
#include "business/dialog/UnreadAtTable.h"

namespace velmora {

class DialogDB : public DBBase {
public:
    DialogDB();
    ~DialogDB() override;

    // Creates missing tables and upgrades older ones in one transaction; false when that
    // fails (the program is then stopping on unusable data). Opens nothing before.
    bool createTables();

    DialogTable &dialogTable() { return m_dialogs; }
    UnreadAtTable &unreadAtTable() { return m_unreadAts; }

private:
    DialogTable m_dialogs;
    UnreadAtTable m_unreadAts;
};

} // namespace velmora
