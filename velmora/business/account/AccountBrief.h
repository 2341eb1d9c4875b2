#pragma once
// The value types of the account store: the summary of one account that other parts show
// (AccountBrief), one friend as lists and searches give it (VmFriendInfo), and why a
// fetched account record arrived (AccountType). Plain copyable values.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace velmora {

// The cached summary of one account. The empty brief has empty texts, both ids 0 and
// active false.
struct AccountBrief {
    QString nickName;
    QString remarkName;
    qint64 portraitId = 0;
    qint64 hqPortraitId = 0;
    QString number; // shown as the mobile number
    bool active = false;

    bool operator==(const AccountBrief &other) const
    {
        return nickName == other.nickName && remarkName == other.remarkName && portraitId == other.portraitId
            && hqPortraitId == other.hqPortraitId && number == other.number && active == other.active;
    }
    bool operator!=(const AccountBrief &other) const { return !(*this == other); }
};

// One friend in lists and search results; id 0 and empty texts for none.
struct VmFriendInfo {
    qint64 id = 0;
    QString nickName;
    QString remarkName;
    QString number;
};

// Why a fetched account record reaches the account service, and so what it announces
// after storing it.
enum AccountType {
    JoinFriend = 0,
    DeleteFriend = 1,
    UpdateFriend = 2,
    LoadAccount = 3,
    RefreshAccount = 4,
    UnregisterUser = 5,
    StoreOnly = 6,
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::AccountType)
