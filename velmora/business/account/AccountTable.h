#pragma once
// Table "account_info": one row per account the client has learned about (the user, every
// friend, every account whose profile it had to show): names with their pinyin search
// keys, portrait ids, the friend flag, the flags that decide whether messages may be sent,
// and the account and activity status.
//
// Statements run on the calling thread's connection (any thread), with every value bound.
// Failures are logged by DBBase::execQuery; the operations report nothing else: writes
// leave the table as it was and reads give their defaults.

#include "business/account/AccountBrief.h"
#include "business/db/TableBase.h"
#include "business/proto/FriendSignal.pb.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/PBAccount.pb.h"

#include <QList>
#include <QString>

#include <utility>

namespace velmora {

class AccountTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10001;

    explicit AccountTable(DBBase &db);

    bool create() override;
    // From 1.0: adds active_status, so the rows stored before read as active.
    int32_t upgrade(int32_t from) override;

    // Inserts or replaces the whole row of the record.
    void storeAccount(const proto::PBAccount &account);
    // The contact of a friend control (an empty one when the context has none): a new row,
    // or only the contact's own columns of the stored row, so that a stored legal name,
    // gender, state bits and high-quality portrait stay.
    void storeContact(const proto::FriendContext &context);
    // Inserts or replaces the row of one friend-list entry.
    void storeFriendSignal(const proto::FriendSignal &signal);

    void clearFriends();
    // The account is no friend any more; its row stays.
    void unsetFriend(qint64 id);
    void updateSendStatus(int status, qint64 id);

    // Found flag and brief; (false, the empty brief) when there is no row.
    std::pair<bool, AccountBrief> brief(qint64 id);
    bool isFriend(qint64 id);
    // account_status is 2; false without a row.
    bool isCancelled(qint64 id);
    // 1 without a row: such an account counts as reachable.
    int sendStatus(qint64 id);
    // Friends that are not deregistered; 0 when the count cannot be read.
    int friendCount();
    // The row's id and names; the empty value without a row.
    VmFriendInfo friendInfo(qint64 id);
    // Every friend that is not deregistered, in the table's order.
    QList<VmFriendInfo> friends();
    // The friends that are not deregistered whose names, their pinyin keys or number
    // contain keyword; "%", "_" and "\" in it match only themselves.
    QList<VmFriendInfo> searchFriends(const QString &keyword);
};

} // namespace velmora
