#pragma once
// The signed-in account's encrypted "account" database: its version table and the known
// accounts (AccountTable). The account service owns the one instance, prepares its tables
// at every sign-in and is its only writer, on its own thread; the reads run on any
// thread. Every statement runs on the calling thread's connection (DatabaseService).
// Failures are logged where they happen; writes then leave the table unchanged and reads
// give their defaults.

#include "business/account/AccountTable.h"
#include "business/db/DBBase.h"

#include <QList>

#include <utility>

namespace velmora {

class AccountDb : public DBBase {
public:
    AccountDb();
    ~AccountDb() override;

    // Creates or upgrades "table_version" and "account_info" in one transaction.
    bool createTables();

    void storeAccount(const proto::PBAccount &account) { m_accounts.storeAccount(account); }
    void storeContact(const proto::FriendContext &context) { m_accounts.storeContact(context); }
    // Every friend of the list in list order, in one transaction.
    void storeFriendList(const proto::FriendListSignal &list);
    void clearFriends() { m_accounts.clearFriends(); }
    void unsetFriend(qint64 id) { m_accounts.unsetFriend(id); }
    void updateSendStatus(int status, qint64 id) { m_accounts.updateSendStatus(status, id); }

    std::pair<bool, AccountBrief> brief(qint64 id) { return m_accounts.brief(id); }
    bool isFriend(qint64 id) { return m_accounts.isFriend(id); }
    bool isCancelled(qint64 id) { return m_accounts.isCancelled(id); }
    int sendStatus(qint64 id) { return m_accounts.sendStatus(id); }
    int friendCount() { return m_accounts.friendCount(); }
    VmFriendInfo friendInfo(qint64 id) { return m_accounts.friendInfo(id); }
    QList<VmFriendInfo> friends() { return m_accounts.friends(); }
    QList<VmFriendInfo> searchFriends(const QString &keyword) { return m_accounts.searchFriends(keyword); }

    AccountTable &accountTable() { return m_accounts; }

private:
    AccountTable m_accounts;
};

} // namespace velmora
