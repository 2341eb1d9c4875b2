#pragma once
// The enterprise address-book service: it keeps the signed-in account's copy of the
// address book ("addressbook" database) in step with the server and tells the program
// when it changed.
//
// - At every sign-in (AppSignals::accountLogin) it fetches the user's enterprises and
//   brings each stored book up to date, by an increment from the stored version or by the
//   full book, then emits addressBookUpdated once, or addressBookError once per failure
//   (with localStore set when the store could not take what came, as on a full disk).
// - While the user is signed in it queues address-book pushes and account-control
//   notices (MessageSigSlots) and works them off one at a time: the update queue 10 s
//   after the last push, the control queue 5 s after the last notice. Updates wait while
//   the address-book screen is shown (setEnterInterface). A push whose work fails goes
//   back to the head of its queue and is tried again after the interval.
// - Its queries (AddressBookQueries) read the stored book on the caller's thread.
//
// Threads: the service lives in "Address Book Service Thread", which it starts itself and
// stops at application exit; its slots run there and its signals are emitted there.
// Receivers connect automatically and get the signals in their own thread. The address
// book's replies are handed from HTTP Control Thread to the service thread as they come, and
// parsed and stored there: a large book no longer holds the other replies of a sign-in.
//
// Sign-ins: every piece of work carries the sign-in it was started under; its result is
// dropped once that sign-in has ended, so nothing of one sign-in is stored under the next.
// A sign-in that ended before the service thread took it starts nothing.
//
// Failures: reported by addressBookError at sign-in, by the work going back to its queue
// later, and by log lines; reply bodies are logged only to the sensitive category.

#include "app/ServiceInstance.h"
#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/AddressBookQueries.h"
#include "business/addressbook/EnterpriseInfo.h"
#include "business/addressbook/EnterpriseMessage.h"
#include "business/addressbook/TaskQueue.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/PBAccount.pb.h"
#include "business/proto/ProtoMetaTypes.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmora {

class SingleShotTimer;

using EnterpriseTask = TaskQueue<EnterpriseMessage>;
using EnterpriseControlTask = TaskQueue<proto::UpdateMessageContent>;

class AddressBookService : public QObject, public AddressBookQueries {
    Q_OBJECT
public:
    // How account profiles are refreshed (the account service, above this library,
    // installs it): refresh(account, onFailure) for control types 1 and 5.
    struct AccountRefresher {
        std::function<void(qint64 accountId, std::function<void()> onFailure)> refresh;
        std::function<void(qint64 accountId, std::function<void()> onFailure)> refreshCancelled;
    };

    static constexpr int kUpdateIntervalMs = 10000;
    static constexpr int kControlIntervalMs = 5000;

    static AddressBookService *instance();
    // The shutdown hook: ends the service's thread and waits for it.
    void stop();

    // True while the address-book screen is shown: queued pushes then wait. Any thread.
    void setEnterInterface(bool shown);
    void setAccountRefresher(const AccountRefresher &refresher);

    // Stores the result of one piece of work; false when nobody is signed in, the work
    // belongs to an earlier sign-in, or the store fails.
    bool storeEnterpriseInfo(EnterpriseInfo *info);
    // The path text of an enterprise id in the address-book requests; empty without a key.
    static QString idCipherText(int64_t id);
    // Links a newly registered account to the staff rows whose mobile number is its number.
    void bindRegisteredAccount(const proto::PBAccount &account);

signals:
    void addressBookUpdated();
    void addressBookError(bool localStore = false);
    void addressBookChange(EnterpriseStatus status);
    void joinEnterprise(int64_t entId);
    void quitEnterprise(int64_t entId);
    void updateEnterprise(int64_t entId);
    void startEnterUpdateTimer();
    void startEnterControlTimer();
    void registerInfoUpdate(int64_t accountId);
    void modifyAccountPhone(int64_t accountId);
    void fetchDataRely(EnterpriseInfo *data, EnterpriseRely rely);
    void changeDataUpdate();
    void changeDataResult(EnterpriseInfo *data, EnterpriseMessage msg, EnterpriseRely rely);

public slots:
    void onLogout();
    void onAddressBookNotificationControl(const QJsonObject &enterpriseMsg);
    void onUpdateNumberTypeControl(const proto::UpdateMessageContent &entContant);
    void onEnterpriseMessageUpdate();
    void onEnterpriseControlUpdate();
    void onEnterUpdateTimer();
    void onEnterControlTimer();
    void onEnterpriseUpdateStatus(EnterpriseStatus status);
    void onFetchDataRely(EnterpriseInfo *data, EnterpriseRely rely);
    void onChangeDataUpdate();
    void onChangeDataResult(EnterpriseInfo *data, EnterpriseMessage msg, EnterpriseRely rely);

private:
    friend class AddressBookServiceTestAccess;

    friend AddressBookService *keptServiceInstance<AddressBookService>();

    AddressBookService();

    bool signedIn() const { return m_account.load() != -1; }
    // Whether work of that sign-in may still touch the store.
    bool isCurrent(uint64_t signIn) const;

    // Login synchronisation. signIn is the generation the sign-in was announced with.
    void onAccountLogin(int64_t account, uint64_t signIn);
    void fetchEnterpriseList(uint64_t signIn);
    void onEnterpriseList(const proto::Enterprises &list, uint64_t signIn);
    void fetchEnterpriseData(const proto::Enterprises &list, uint64_t signIn);
    void fetchIncrementEnterpriseData(EnterpriseInfo *info);
    void fetchFullEnterpriseData(EnterpriseInfo *info);

    // Pushes.
    void processEnterpriseMessage(const EnterpriseMessage &msg, EnterpriseInfo *info);
    void doEnterpriseJoin(const EnterpriseMessage &msg, EnterpriseInfo *info);
    void doEnterpriseQuit(const EnterpriseMessage &msg, EnterpriseInfo *info);
    void doEnterpriseUpdate(const EnterpriseMessage &msg, EnterpriseInfo *info);
    void fetchEnterpriseConfig(const EnterpriseMessage &msg, EnterpriseInfo *info);
    // The result of a push that goes back to the head of the queue.
    void deferPush(const EnterpriseMessage &msg);
    void handleControl(const proto::UpdateMessageContent &content, uint64_t signIn);
    void retryControl(const proto::UpdateMessageContent &content, uint64_t signIn);
    // Fetches the account's record; onFound or onFailure on the HTTP thread, neither once
    // the sign-in has ended.
    void lookUpAccount(qint64 accountId, uint64_t signIn, const std::function<void()> &onFailure,
                       const std::function<void(const proto::PBAccount &)> &onFound);

    AddressBookDB m_db;
    std::atomic<int64_t> m_account{-1};
    // The sign-in generation of the current sign-in.
    std::atomic<uint64_t> m_signIn{0};
    EnterpriseTask m_updateQueue;
    EnterpriseControlTask m_controlQueue;
    SingleShotTimer *m_updateTimer = nullptr;
    SingleShotTimer *m_controlTimer = nullptr;
    std::atomic<bool> m_enterInterface{false};
    EnterpriseStatus m_updateStatus = EnterpriseFinish;
    // Per enterprise of the running login synchronisation: its result, -1 while pending.
    // Service thread only.
    QHash<int64_t, int> m_fetchResults;
    bool m_collecting = false;
    bool m_storeFailed = false; // of the running synchronisation
    QMutex m_refresherLock;
    AccountRefresher m_refresher;
    QThread m_thread;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::EnterpriseInfo *)
