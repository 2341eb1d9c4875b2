#pragma once
// The account service: the client's authority on accounts other than enterprise staff
// records. It fetches and stores the friend list at sign-in, keeps every known account's
// profile in the "account" database, follows friend changes pushed by the server (MQTT
// friend syncs and friend control messages), fetches missing profiles on demand, and
// answers what every other part asks about an account from a cache of summaries in front
// of the table.
//
// Threads: the service lives in "Account Service Thread", which it starts itself and
// stops at application exit; its slots run there, and signals from other threads reach
// them queued. The queries and requests are called directly from any thread, each on
// that thread's own database connection; searchFriends runs on the global thread pool
// and calls back there. HTTP callbacks run in "HTTP Control Thread" and only hand their
// result to the service thread.
//
// Sign-ins: every request records the sign-in generation it was made in, and a result of
// an earlier sign-in is dropped, as is any result that arrives while nobody is signed in.
//
// Failures: a failed friend list, or one that does not parse, is announced by
// friendListErr and leaves the stored friends as they were; a failed account fetch calls
// the onFail callback of refreshAccount / refreshCancelledAccount (on the HTTP side); a
// failed fetch started by a lookup is remembered for the sign-in, so later lookups neither
// fetch nor log again until a push about that account or the next sign-in. Database
// failures are logged below; the queries then give their defaults.

#include "app/ServiceInstance.h"
#include "business/account/AccountBrief.h"
#include "business/account/AccountDb.h"
#include "business/account/AccountQueue.h"
#include "business/proto/FriendSignal.pb.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/ProtoMetaTypes.h"
#include "business/proto/PBAccount.pb.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace velmora {

class AccountService : public QObject {
    Q_OBJECT
public:
    using SearchCallback = std::function<void(const QString &keyword, const QList<VmFriendInfo> &friends)>;
    // Stores the tip that the user and peer are friends now; called on the service thread.
    using FriendTipSaver = std::function<void(int64_t peer)>;

    static AccountService *instance();
    // The shutdown hook: ends the service's thread and waits for it.
    void stop();

    // The account's summary: from the cache, else from the table (then cached, a missing
    // row too, until the next store). An account without a row gives the empty brief and
    // is fetched, at most once at a time and not again after a failure in the same
    // sign-in; its arrival emits accountRefreshed. Id 0 gives the empty brief and fetches
    // nothing.
    AccountBrief brief(qint64 id);
    // The summary from the cache or the table only, never fetched: found flag and the
    // summary (empty when unknown).
    std::pair<bool, AccountBrief> knownBrief(qint64 id);
    QString nickName(qint64 id) { return brief(id).nickName; }
    QString remarkName(qint64 id) { return brief(id).remarkName; }
    QString number(qint64 id) { return brief(id).number; }
    qint64 portraitId(qint64 id) { return brief(id).portraitId; }
    qint64 hqPortraitId(qint64 id) { return brief(id).hqPortraitId; }
    // A staff account's staff name (even when empty); else the remark name, or the nick
    // name when there is no remark.
    QString displayName(qint64 id);
    bool isActive(qint64 id);
    // True for staff; else whether the stored send status allows it (true without a row).
    bool canSendTo(qint64 id);
    // Whether the stored account status is deregistered; false without a row.
    bool isCancelledAccount(qint64 id);
    bool isFriend(qint64 id) { return m_db.isFriend(id); }
    VmFriendInfo friendInfo(qint64 id) { return m_db.friendInfo(id); }
    QList<VmFriendInfo> friends() { return m_db.friends(); }
    int friendCount() { return m_db.friendCount(); }
    // Returns at once; the pool thread calls back with the friends whose names, pinyin or
    // number contain the keyword literally, and closes its database connection.
    void searchFriends(const QString &keyword, SearchCallback callback);

    // The message service installs how it saves the friends-now tip of a new friend (the
    // engine sits above this service, so the service cannot call it by name); an empty
    // function removes it. Until one is installed no tip is saved.
    void setFriendTipSaver(FriendTipSaver saver);

    // Fetches the friend list; friendListUpdated once it is stored, friendListErr when the
    // request fails.
    void requestFriendList();
    // Fetches the account's record and stores it; accountRefreshed once stored.
    void refreshAccount(qint64 id, std::function<void()> onFail = nullptr);
    // The same; unregisterUser once stored.
    void refreshCancelledAccount(qint64 id, std::function<void()> onFail = nullptr);

signals:
    void joinFriend(int64_t accountId);
    void deleteFriend(int64_t accountId);
    void updateFriend(int64_t accountId);
    void unregisterUser(int64_t accountId);
    void friendListUpdated();
    void friendListErr();
    void accountRefreshed(int64_t accountId);
    // The signed-in user's own record was fetched again: its nick name, emitted in the
    // service thread before accountRefreshed (the login keeps the remembered user's name).
    void ownNickNameFetched(const QString &nickName);
    // Carry fetched results into the service thread, with the sign-in they belong to.
    void fetchFriends(velmora::proto::FriendListSignal friendList, quint64 generation);
    void DBUpdated(velmora::proto::PBAccount account, velmora::AccountType type, quint64 generation);

public slots:
    void login(int64_t account);
    void logout();
    void onAccountRefreshed(int64_t accountId);
    void onActiveFriendSync(QByteArray array);
    void onFetchFriends(velmora::proto::FriendListSignal friendList, quint64 generation);
    void onDBUpdated(velmora::proto::PBAccount account, velmora::AccountType type, quint64 generation);
    void onFriendSync(velmora::proto::FriendContext context);

private:
    friend class AccountServiceTestAccess;

    // What the address book answers about staff; replaceable in tests.
    struct StaffDirectory {
        std::function<bool(qint64)> isStaff;
        std::function<QString(qint64)> staffName;
        std::function<bool(qint64)> isActive;
    };

    AccountService();
    friend AccountService *keptServiceInstance<AccountService>();

    bool isSignedIn() const { return m_account.load() != -1; }
    // Fetches the record for the sign-in of generation and delivers it as type; onFail
    // when the fetch fails.
    void fetchAccount(qint64 id, AccountType type, uint64_t generation, std::function<void()> onFail = nullptr);
    // Re-reads a cached brief after its row changed.
    void reloadCachedBrief(qint64 id);
    void saveFriendTip(int64_t peer);

    std::atomic<qint64> m_account{-1};
    AccountDb m_db;
    AccountQueue m_queue;
    StaffDirectory m_staff;
    QMutex m_tipSaverLock;
    FriendTipSaver m_tipSaver;
    QThread m_thread;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::proto::FriendListSignal)
Q_DECLARE_METATYPE(velmora::proto::PBAccount)
