/*
 * Answers account lookups from the cache, then the table, then a fetch, and turns fetched records
 * and server pushes into table rows and signals. A fetched record travels through DBUpdated to the
 * service thread, where it is stored, the epoch moves on, the cached brief is renewed and only
 * then the change is announced by its type. The signed-in account and the sign-in generation gate
 * the results: an account reply is checked on arrival and once more in the slot. Questions about
 * staff go to the address book through m_staff.
 */
#include "business/account/AccountService.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/db/DatabaseService.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/sync.pb.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "network/restapi/AccountApi.h"
#include "network/restapi/ApiReply.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThreadPool>

#include <iterator>

namespace velmora {

namespace {

constexpr int kFriendListRetries = 3;
constexpr int kFriendListRetryMs = 3;

template <typename T>
void registerMetaType(const char *name)
{
    const int id = qRegisterMetaType<T>(name);
    qCDebug(sensitiveCategory).nospace() << "Meta type ID (" << name << "): " << id;
}

} // namespace

AccountService *AccountService::instance()
{
    // Never freed: its thread stops at application exit, while Qt is still whole.
    return keptServiceInstance<AccountService>();
}

AccountService::AccountService()
{
    // A queued signal can only carry argument types that Qt's meta-type system knows, so they are
    // registered before anything is connected.
    registerMetaType<proto::FriendListSignal>("proto::FriendListSignal");
    registerMetaType<proto::PBAccount>("proto::PBAccount");
    registerMetaType<AccountType>("AccountType");
    // Qt looks a typedef up by its spelling in the signal, so int64_t needs a registration under
    // that name.
    qRegisterMetaType<int64_t>("int64_t");
    // By the name the message bus declares it with; its service registers it too.
    qRegisterMetaType<proto::FriendContext>("proto::FriendContext");

    m_staff.isStaff = [](qint64 id) { return AddressBookService::instance()->isStaffAccount(id); };
    m_staff.staffName = [](qint64 id) { return AddressBookService::instance()->staffName(id, -1); };
    m_staff.isActive = [](qint64 id) { return AddressBookService::instance()->isAccountActive(id); };
    // The address book's account-control notices refresh profiles through this service.
    AddressBookService::instance()->setAccountRefresher(
        {[this](qint64 id, std::function<void()> onFail) { refreshAccount(id, std::move(onFail)); },
         [this](qint64 id, std::function<void()> onFail) { refreshCancelledAccount(id, std::move(onFail)); }});

    // The portrait service sits below this one: it learns portrait ids and deregistrations
    // here, and hears of refreshed and deregistered accounts.
    PortraitService *portraits = PortraitService::instance();
    // These functions hold a plain this pointer, which stays valid because the instance is never
    // freed.
    portraits->setAccountSource({[this](qint64 id) { return portraitId(id); },
                                 [this](qint64 id) { return hqPortraitId(id); },
                                 [this](qint64 id) { return isCancelledAccount(id); }});
    connect(this, &AccountService::accountRefreshed, portraits, &PortraitService::onAccountRefreshed);
    connect(this, &AccountService::unregisterUser, portraits, &PortraitService::onUnregisterUser);

    m_thread.setObjectName(QStringLiteral("Account Service Thread"));
    m_thread.start(QThread::InheritPriority);
    // Has to be called by the thread that owns the object now, as Qt lets an object only be pushed
    // away, not pulled. Connections made before and after this line behave alike: an automatic
    // connection chooses between a direct and a queued call at each emit.
    moveToThread(&m_thread);

    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::friendSync, this, &AccountService::onActiveFriendSync);
    connect(app, &AppSignals::accountLogin, this, &AccountService::login);
    DatabaseService::instance()->declareTableMaker(m_db.name());
    connect(app, &AppSignals::appLogout, this, &AccountService::logout);
    // First, so that the cache is renewed before receivers in other threads hear of it.
    connect(this, &AccountService::accountRefreshed, this, &AccountService::onAccountRefreshed);
    connect(this, &AccountService::fetchFriends, this, &AccountService::onFetchFriends);
    connect(this, &AccountService::DBUpdated, this, &AccountService::onDBUpdated);
    connect(MessageSigSlots::instance(), &MessageSigSlots::friendControl, this, &AccountService::onFriendSync);
}

void AccountService::stop()
{
    // quit lets a running slot return before the event loop ends. Call this from another thread,
    // since a thread cannot wait for itself.
    m_thread.quit();
    m_thread.wait();
}

// --- sign-in ----------------------------------------------------------------------------

void AccountService::login(int64_t account)
{
    m_db.createTables();
    // Absences read while nobody was signed in say nothing about this sign-in's table.
    m_queue.invalidate();
    // From here isSignedIn holds and lookups may record absences and start fetches, so the tables
    // are made and the old absences dropped first.
    m_account = account;
    requestFriendList();
    // Fetched as RefreshAccount because that type, for the user's own id, also emits
    // ownNickNameFetched.
    fetchAccount(account, RefreshAccount, SignInGeneration::current());
}

void AccountService::logout()
{
    m_queue.clear();
    m_account = -1;
}

// --- queries ----------------------------------------------------------------------------

std::pair<bool, AccountBrief> AccountService::knownBrief(qint64 id)
{
    if (id == 0)
        return {false, AccountBrief()};
    const auto cached = m_queue.get(id);
    // For an absent account cached is already false with the empty brief, so both cases return it
    // as it is.
    if (cached.first || m_queue.isAbsent(id))
        return cached;
    // Must be read before the table. Read afterwards, it would hide a store that fell between the
    // two, and the outdated brief would be cached.
    const uint64_t epoch = m_queue.epoch();
    const auto stored = m_db.brief(id);
    if (stored.first)
        m_queue.putIfUnchanged(id, stored.second, epoch);
    else if (isSignedIn())
        m_queue.putAbsentIfUnchanged(id, epoch);
    // Returned even if the cache refused it: the caller gets what the table held at the time of
    // the read.
    return stored;
}

AccountBrief AccountService::brief(qint64 id)
{
    const auto known = knownBrief(id);
    if (known.first || id == 0)
        return known.second;
    // An account without a row is fetched once per sign-in: after a failed fetch only
    // news of the account (a push about it) or the next sign-in lets a lookup fetch again.
    const uint64_t generation = SignInGeneration::current();
    // startFetch tests and marks in one step, so of several threads missing the same account only
    // one fetches. It stands last in the condition because its mark is taken away by the reply of
    // the fetch; a mark without a fetch would stay.
    if (isSignedIn() && m_queue.startFetch(id, generation))
        fetchAccount(id, LoadAccount, generation);
    // Still the empty brief, as known was filled before the fetch; the caller learns of the record
    // through accountRefreshed.
    return known.second;
}

QString AccountService::displayName(qint64 id)
{
    if (m_staff.isStaff(id))
        return m_staff.staffName(id);
    // One copy serves both names, so a store between two lookups cannot mix an old remark with a
    // new nick name.
    const AccountBrief summary = brief(id);
    return summary.remarkName.isEmpty() ? summary.nickName : summary.remarkName;
}

bool AccountService::isActive(qint64 id)
{
    if (m_staff.isStaff(id))
        return m_staff.isActive(id);
    return brief(id).active;
}

bool AccountService::isCancelledAccount(qint64 id)
{
    if (const std::optional<bool> known = m_queue.cancelled(id))
        return *known;
    const uint64_t epoch = m_queue.epoch();
    const bool cancelled = m_db.isCancelled(id);
    // The false of an account without a row is recorded too. It does not outlive the arrival of
    // the record, because storing that moves the epoch on.
    if (isSignedIn())
        m_queue.putCancelledIfUnchanged(id, cancelled, epoch);
    return cancelled;
}

bool AccountService::canSendTo(qint64 id)
{
    // Read from the table at each call. A block pushed by the server changes the column without
    // moving the epoch on, so a cached value would go stale.
    return m_staff.isStaff(id) || m_db.sendStatus(id) != 0;
}

void AccountService::searchFriends(const QString &keyword, SearchCallback callback)
{
    QThreadPool::globalInstance()->start([this, keyword, callback] {
        const QList<VmFriendInfo> found = m_db.searchFriends(keyword);
        // A Qt SQL connection belongs to the thread that opened it, and the pool may retire this
        // thread later, so it is closed here. found is a complete list by now and needs no open
        // query.
        m_db.close();
        callback(keyword, found);
    });
}

// --- requests ---------------------------------------------------------------------------

void AccountService::requestFriendList()
{
    // Taken at the request, not in the reply: a late reply would otherwise carry the generation of
    // the next sign-in and pass the check in onFetchFriends.
    const uint64_t generation = SignInGeneration::current();
    const HttpResultCallback onReply = [this, generation](const HttpApiResult &result) {
        proto::FriendListSignal list;
        const QByteArray &body = result.payload.data;
        // An empty body is a valid protobuf message without fields. It goes on as an empty list,
        // and onFetchFriends then clears the stored friends.
        if (!body.isEmpty() && !list.ParseFromArray(body.constData(), body.size())) {
            // A list that cannot be read says nothing about the friends: keep the stored ones.
            qWarning() << "Fail to parse data to protobuf object";
            emit friendListErr();
            return;
        }
        emit fetchFriends(list, generation);
    };
    const HttpResultCallback onFailure = [this](const HttpApiResult &result) {
        qWarning().nospace() << "Fail to fetch friend list(" << result.status << ")";
        qCDebug(sensitiveCategory) << "Friend list reply:" << result.payload.data;
        emit friendListErr();
    };
    HttpRequest request(ServerInfo::instance().imUrl(), ApiFriendsAll);
    request.worker->enableRetry(kFriendListRetries, kFriendListRetryMs);
    request.get(onReply, onFailure);
}

void AccountService::refreshAccount(qint64 id, std::function<void()> onFail)
{
    fetchAccount(id, RefreshAccount, SignInGeneration::current(), std::move(onFail));
}

void AccountService::refreshCancelledAccount(qint64 id, std::function<void()> onFail)
{
    fetchAccount(id, UnregisterUser, SignInGeneration::current(), std::move(onFail));
}

void AccountService::fetchAccount(qint64 id, AccountType type, uint64_t generation, std::function<void()> onFail)
{
    fetchAccountStatus(id, [this, id, type, generation, onFail](bool ok, const proto::PBAccount &account) {
        // A good reply of the current sign-in is passed on, and a failed one calls onFail whatever
        // the sign-in. A good reply of an earlier sign-in does neither, so onFail must not be
        // counted on as a sign of completion.
        if (ok && isSignedIn() && SignInGeneration::isCurrent(generation))
            emit DBUpdated(account, type, generation);
        else if (!ok && onFail)
            onFail();
        // Only brief() marks its fetch with startFetch, and it uses LoadAccount; other types have
        // no mark to end. The mark is ended for a dropped reply as well.
        if (type != LoadAccount)
            return;
        // Queued behind the record, so the account counts as fetching until it is stored.
        QMetaObject::invokeMethod(this, [this, id, generation, ok] { m_queue.endFetch(id, generation, !ok); },
                                  Qt::QueuedConnection);
    });
}

// --- results and pushes -----------------------------------------------------------------

void AccountService::onFetchFriends(proto::FriendListSignal friendList, quint64 generation)
{
    qCDebug(sensitiveCategory) << "fetch friend list";
    // The reply handler passes the list on unchecked, so this is where a list of an earlier
    // sign-in is stopped.
    if (!isSignedIn() || !SignInGeneration::isCurrent(generation))
        return;
    // Cleared before storing, so that friends missing from the new list disappear; an empty list
    // leaves none.
    m_db.clearFriends();
    if (friendList.friends_size() > 0)
        m_db.storeFriendList(friendList);
    // Cached briefs stay as they were; readers that raced the store do not cache.
    m_queue.invalidate();
    emit friendListUpdated();
}

void AccountService::onDBUpdated(proto::PBAccount account, AccountType type, quint64 generation)
{
    qDebug() << "account db update" << type;
    // Checked a second time because the signal waited in the event queue, where a sign-out or a
    // new sign-in may have run before it.
    if (!isSignedIn() || !SignInGeneration::isCurrent(generation))
        return;
    const qint64 id = account.id();
    m_queue.forgetFailure(id);
    // Store, epoch, reload, in this order. With the epoch moved first, a lookup could take the new
    // epoch, read the old row and put it over the reloaded brief.
    m_db.storeAccount(account);
    m_queue.invalidate();
    reloadCachedBrief(id);
    switch (type) {
    case JoinFriend:
        saveFriendTip(id);
        emit joinFriend(id);
        break;
    case DeleteFriend:
        emit deleteFriend(id);
        break;
    case UpdateFriend:
        emit updateFriend(id);
        break;
    case LoadAccount:
        emit accountRefreshed(id);
        break;
    case RefreshAccount:
        if (id == m_account.load())
            emit ownNickNameFetched(QString::fromStdString(account.nick_name()));
        emit accountRefreshed(id);
        break;
    case UnregisterUser:
        emit unregisterUser(id);
        break;
    default:
        break;
    }
}

void AccountService::onAccountRefreshed(int64_t accountId)
{
    // Caches the brief even when none was cached, unlike reloadCachedBrief. No epoch is needed:
    // stores run on this same thread, so none can fall between the read and the put.
    const auto stored = m_db.brief(accountId);
    if (stored.first)
        m_queue.put(accountId, stored.second);
}

void AccountService::reloadCachedBrief(qint64 id)
{
    // An account that is not cached stays out, so storing a record does not by itself fill the
    // cache; a lookup or onAccountRefreshed brings it in.
    if (!m_queue.contains(id))
        return;
    const auto stored = m_db.brief(id);
    if (stored.first)
        m_queue.put(id, stored.second);
}

void AccountService::onActiveFriendSync(QByteArray array)
{
    qCDebug(sensitiveCategory) << "friend sync message";
    proto::FriendSync sync;
    if (!sync.ParseFromArray(array.constData(), array.size())) {
        qWarning() << "sync friend protobuf parser error.";
        return;
    }
    // Sync types 0, 1 and 2: added, deleted, changed.
    static const AccountType kTypes[] = {JoinFriend, DeleteFriend, UpdateFriend};
    // The action serves as an index: 2 gives UpdateFriend, 3 is past the end and is refused.
    if (sync.action() >= std::size(kTypes)) {
        qWarning() << "unknow friend sync" << sync.action();
        return;
    }
    m_queue.forgetFailure(sync.account_id());
    // The push supplies only the id and the kind of change. The matching signal goes out from
    // onDBUpdated, once the fetched record is stored.
    fetchAccount(sync.account_id(), kTypes[sync.action()], SignInGeneration::current());
}

void AccountService::onFriendSync(proto::FriendContext context)
{
    const qint64 id = context.contact().account_id();
    // Done ahead of the switch, so even a control type that is ignored below lets the next lookup
    // fetch the account.
    m_queue.forgetFailure(id);
    switch (context.control_type()) {
    case proto::FriendContext::FRIEND_ADDED:
        // The message brings the contact itself, so nothing is fetched; store, epoch and reload
        // follow the order of onDBUpdated.
        m_db.storeContact(context);
        m_queue.invalidate();
        reloadCachedBrief(id);
        emit joinFriend(id);
        break;
    case proto::FriendContext::FRIEND_SEND_BLOCKED:
        // canSendTo reads 0 as blocked. Neither the briefs nor the cached deregistered status
        // contain the send status, so the cache needs no renewal.
        m_db.updateSendStatus(0, id);
        break;
    case proto::FriendContext::FRIEND_DELETED:
        // The deleted friend leaves the friend list; its row stays for its name.
        m_db.unsetFriend(id);
        emit deleteFriend(id);
        break;
    default:
        qWarning() << "ignore friend sync" << context.control_type();
        break;
    }
}

void AccountService::setFriendTipSaver(FriendTipSaver saver)
{
    QMutexLocker locker(&m_tipSaverLock);
    m_tipSaver = std::move(saver);
}

void AccountService::saveFriendTip(int64_t peer)
{
    FriendTipSaver saver;
    {
        QMutexLocker locker(&m_tipSaverLock);
        // Copied under the lock but called after its release: a saver that itself calls
        // setFriendTipSaver would otherwise deadlock on the non-recursive mutex. A saver replaced
        // in the meantime may therefore still be called once.
        saver = m_tipSaver;
    }
    if (saver)
        saver(peer);
}

} // namespace velmora
