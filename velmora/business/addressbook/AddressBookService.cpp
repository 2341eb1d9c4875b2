/*
 * Brings the stored address book in line with the server and announces each change by signal. A
 * sign-in asks for the enterprise list, then for the data of each listed enterprise, and reports
 * once the last result is in. Pushes wait in a queue and are worked off one at a time: a timer
 * starts the run, and each result is stored before the next push is taken. Control notices about
 * accounts have a queue and timer of their own. A fetched book travels as a raw EnterpriseInfo
 * pointer through the request callbacks until the slot that receives the result frees it. It
 * carries the number of its sign-in, so that results arriving after that sign-in has ended are
 * dropped.
 */
#include "business/addressbook/AddressBookService.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/db/DatabaseService.h"
#include "business/message/MessageSigSlots.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "network/restapi/AccountApi.h"
#include "secure/AccountIdCipher.h"
#include "util/HeapTrim.h"
#include "util/SingleShotTimer.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QVariant>

#include <algorithm>
#include <memory>


namespace velmora {

namespace {

constexpr int kRetries = 3;
constexpr int kRetryIntervalMs = 3;

// The action words of a push, compared as they stand with the "action" of its command. A push with
// any other word is dropped before it reaches the queue.
const QString kJoin = QStringLiteral("staff_join_enterprise");
const QString kQuit = QStringLiteral("staff_quit_enterprise");
const QString kUpdate = QStringLiteral("address_book_update");
const QString kFieldChange = QStringLiteral("staff_visible_field_change");

// How an address-book request ended.
enum class Outcome {
    Ok,       // the body was read into the info
    Current,  // 421: the stored version is current
    Rebase,   // 425: no increment from the stored version
    NoBook,   // 423: the enterprise has no address book for this user
    Failed,   // any other failure, or a body that does not parse
};

// Used for failed requests only, so it never returns Ok; that outcome comes from a body that was
// read. For example, 425 gives Rebase, which sends the callers on to the full book, while 500
// gives Failed.
Outcome outcomeOf(int status)
{
    switch (status) {
    case 421:
        return Outcome::Current;
    case 425:
        return Outcome::Rebase;
    case 423:
        return Outcome::NoBook;
    default:
        return Outcome::Failed;
    }
}

// Reads a reply body; an empty body is an empty message. A body that does not parse is
// a failure: storing what the parser filled in would replace or empty a stored book.
template <typename Message>
bool parseBody(const HttpPayload &payload, Message *message)
{
    // An empty body leaves the message as it was made, with no entries, and counts as read. For
    // the enterprise list this means that an empty body is handled as "no enterprises".
    if (payload.data.isEmpty() || message->ParseFromArray(payload.data.constData(), payload.data.size()))
        return true;
    qWarning() << "Fail to parse data to protobuf object";
    return false;
}

using OutcomeHandler = std::function<void(Outcome, const HttpApiResult &)>;

// GET of an address-book API with retries; read and then run in the thread of service,
// where read parses a successful body into the work record and then takes the outcome.
// A large book's parse and store would otherwise hold HTTP Control Thread, and every other
// reply of the sign-in (the group list's) behind it.
void getAddressBook(QObject *service, int apiId, const QString &first, const QString &second,
                    const std::function<bool(const HttpPayload &)> &read, const OutcomeHandler &then)
{
    // read and then are references to objects of the caller that may be gone when the reply comes,
    // so both callbacks hold copies of them.
    HttpRequest request(ServerInfo::instance().imUrl(), apiId, first, second);
    request.worker->enableRetry(kRetries, kRetryIntervalMs);
    request.get(
        [service, read, then](const HttpApiResult &result) {
            // read runs inside the queued call, so the parse and the handling of its outcome share
            // one turn of the service's thread. A body that does not parse reaches then as Failed,
            // although the request itself succeeded.
            QMetaObject::invokeMethod(
                service, [read, then, result] { then(read(result.payload) ? Outcome::Ok : Outcome::Failed, result); },
                Qt::QueuedConnection);
        },
        [service, then](const HttpApiResult &result) {
            QMetaObject::invokeMethod(
                service, [then, result] { then(outcomeOf(result.status), result); }, Qt::QueuedConnection);
        });
}

// The same for an enterprise's request, whose first path part is the enciphered id; it
// fails at once when the id cannot be enciphered.
void getEnterpriseData(QObject *service, int apiId, int64_t enterpriseId, const QString &second,
                       const std::function<bool(const HttpPayload &)> &read, const OutcomeHandler &then)
{
    const QString id = AddressBookService::idCipherText(enterpriseId);
    if (id.isEmpty()) {
        // Unlike a reply, this calls then before getEnterpriseData returns. Callers must therefore
        // have their state ready before they ask.
        then(Outcome::Failed, HttpApiResult());
        return;
    }
    getAddressBook(service, apiId, id, second, read, then);
}

// Asks for the changes since info->currentVersion, which goes into the path as text: version 17 is
// sent as "17". info is captured as a bare pointer and must stay alive until then has run. The
// data type set here later selects the store method.
void fetchIncrement(QObject *service, EnterpriseInfo *info, const OutcomeHandler &then)
{
    getEnterpriseData(
        service, ApiAddressBookPart, info->enterpriseId, QString::number(info->currentVersion),
        [info](const HttpPayload &body) {
            info->dataType = EnterpriseInfo::Increment;
            return parseBody(body, &info->change);
        },
        then);
}

// Asks for the whole book, without a version. It may follow fetchIncrement on the same info, as
// only a successful reply sets the data type and the matching message.
void fetchFull(QObject *service, EnterpriseInfo *info, const OutcomeHandler &then)
{
    getEnterpriseData(
        service, ApiAddressBook, info->enterpriseId, QString(),
        [info](const HttpPayload &body) {
            info->dataType = EnterpriseInfo::FullBook;
            return parseBody(body, &info->fullData);
        },
        then);
}

// The list is shared by the parsing callback and the caller's handler, so it lives until both are
// done with it.
void fetchList(QObject *service, const std::shared_ptr<proto::Enterprises> &list, const OutcomeHandler &then)
{
    getAddressBook(
        service, ApiEnterprises, QString(), QString(),
        [list](const HttpPayload &body) { return parseBody(body, list.get()); }, then);
}

// The warning of a failed request with the HTTP status; the body goes to the sensitive
// category only.
void warnWithStatus(const char *text, const HttpApiResult &result)
{
    // The text must end with an open bracket, which is closed here: "Fail to fetch enterprise
    // struct(" and status 500 give "Fail to fetch enterprise struct(500): " and the error.
    qWarning().nospace() << text << result.status << "): " << result.error;
    qCDebug(sensitiveCategory).noquote() << "Reply body:" << QString::fromUtf8(result.payload.data);
}

// For the result log only. RelyNothing prints as "invalid"; there it stands for a push that needed
// no change.
const char *relyText(EnterpriseRely rely)
{
    switch (rely) {
    case RelySuccess:
        return "success";
    case RelyFailure:
        return "error";
    default:
        return "invalid";
    }
}

} // namespace

AddressBookService *AddressBookService::instance()
{
    // Never freed: the thread stops at application exit, the object stays for late callers.
    return keptServiceInstance<AddressBookService>();
}

// The base class is constructed before m_db, so its constructor may keep the reference but must
// not use the database yet.
AddressBookService::AddressBookService()
    : AddressBookQueries(m_db)
{
    // Queued connections copy their arguments through the meta type system, so the types that
    // signals carry must be registered before the first such signal is emitted.
    const int statusType = qRegisterMetaType<EnterpriseStatus>("EnterpriseStatus");
    qCDebug(sensitiveCategory) << "Meta type ID (EnterpriseStatus):" << statusType;
    const int relyType = qRegisterMetaType<EnterpriseRely>("EnterpriseRely");
    qCDebug(sensitiveCategory) << "Meta type ID (EnterpriseRely)" << relyType;
    const int infoType = qRegisterMetaType<EnterpriseInfo *>("EnterpriseInfo");
    qCDebug(sensitiveCategory) << "Meta type ID (EnterpriseInfo)" << infoType;
    const int messageType = qRegisterMetaType<EnterpriseMessage>("EnterpriseMessage");
    qCDebug(sensitiveCategory) << "Meta type ID (EnterpriseMessage )" << messageType;
    qRegisterMetaType<int64_t>("int64_t");
    qRegisterMetaType<proto::UpdateMessageContent>("proto::UpdateMessageContent");

    m_thread.setObjectName(QStringLiteral("Address Book Service Thread"));
    m_thread.start(QThread::InheritPriority);
    m_updateTimer = SingleShotTimer::create(QStringLiteral("address book update"), kUpdateIntervalMs, this);
    m_controlTimer = SingleShotTimer::create(QStringLiteral("address book control"), kControlIntervalMs, this);
    // From here on the slots run on m_thread, one after another, which is why they share the
    // synchronisation state without a lock. The move has to be made by the thread that owns the
    // object, so it belongs in the constructor.
    moveToThread(&m_thread);

    // Connected first, the database service has taken the account before login runs.
    DatabaseService::instance();
    SignInGeneration::queueSignIns(this, [this](int64_t account, uint64_t signIn) { onAccountLogin(account, signIn); });
    DatabaseService::instance()->declareTableMaker(m_db.name());
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &AddressBookService::onLogout);
    connect(m_updateTimer, &SingleShotTimer::timeout, this, &AddressBookService::onEnterpriseMessageUpdate);
    connect(this, &AddressBookService::startEnterUpdateTimer, this, &AddressBookService::onEnterUpdateTimer);
    // These connections from the object to itself are direct when the signal is emitted on its own
    // thread. addressBookChange has thus already set m_updateStatus when emit returns, and the
    // update steps rely on that.
    connect(this, &AddressBookService::addressBookChange, this, &AddressBookService::onEnterpriseUpdateStatus);
    connect(MessageSigSlots::instance(), &MessageSigSlots::addressBookNotificationControl, this,
            &AddressBookService::onAddressBookNotificationControl);
    connect(m_controlTimer, &SingleShotTimer::timeout, this, &AddressBookService::onEnterpriseControlUpdate);
    connect(this, &AddressBookService::startEnterControlTimer, this, &AddressBookService::onEnterControlTimer);
    connect(MessageSigSlots::instance(), &MessageSigSlots::updateNumberTypeControl, this,
            &AddressBookService::onUpdateNumberTypeControl);
    connect(this, &AddressBookService::changeDataUpdate, this, &AddressBookService::onChangeDataUpdate);
    connect(this, &AddressBookService::changeDataResult, this, &AddressBookService::onChangeDataResult);
    // Always queued: every result is collected after all enterprises were asked for.
    connect(this, &AddressBookService::fetchDataRely, this, &AddressBookService::onFetchDataRely,
            Qt::QueuedConnection);
}

// Ends the event loop after the slot that is running and blocks until the thread has finished. It
// must be called from another thread, as a thread cannot wait for itself.
void AddressBookService::stop()
{
    m_thread.quit();
    m_thread.wait();
}

// Replies and results pass the number of the sign-in that started them. Comparing m_signIn instead
// would not do, because it already holds the new number when an old reply comes in.
bool AddressBookService::isCurrent(uint64_t signIn) const
{
    return signedIn() && SignInGeneration::isCurrent(signIn);
}

// While this is true, queued pushes are left waiting and the update timer is only started again.
// Every sign-in sets it back to false.
void AddressBookService::setEnterInterface(bool shown)
{
    m_enterInterface = shown;
}

// The lock pairs with the one in handleControl, which copies the refresher before calling it, so
// it can be replaced while a control notice is being handled.
void AddressBookService::setAccountRefresher(const AccountRefresher &refresher)
{
    QMutexLocker lock(&m_refresherLock);
    m_refresher = refresher;
}

QString AddressBookService::idCipherText(int64_t id)
{
    return encodeAccountId(id);
}

// Writes the part of info that dataType names. Nothing counts as stored, which lets "already
// current" and a finished quit take the same success path as new data. An id of 0 or less, or a
// sign-in that has ended, is refused just before the write, and the callers treat that as a
// failure.
bool AddressBookService::storeEnterpriseInfo(EnterpriseInfo *info)
{
    if (info->enterpriseId <= 0 || !isCurrent(info->signIn))
        return false;
    switch (info->dataType) {
    case EnterpriseInfo::Nothing:
        return true;
    case EnterpriseInfo::FullBook:
        return m_db.storeFullEnterpriseData(*info);
    case EnterpriseInfo::Increment:
        return m_db.storeIncrementEnterpriseData(*info);
    case EnterpriseInfo::FieldConfig:
        return m_db.storeEnterpriseConfig(info->fieldConfig);
    default:
        return false;
    }
}

void AddressBookService::bindRegisteredAccount(const proto::PBAccount &account)
{
    m_db.linkAccountByMobile(account);
}

// ---- Login synchronisation -------------------------------------------------------------

void AddressBookService::onAccountLogin(int64_t account, uint64_t signIn)
{
    // A sign-in that ended before this thread got to it, or while its store was prepared
    // (a failed one the user retries at once), starts nothing: its results would be taken
    // for those of the sign-in after it.
    if (SignInGeneration::hasEnded(signIn, "Address book"))
        return;
    // Set before the list is asked for, since the request is stamped with m_signIn.
    m_account = account;
    m_signIn = signIn;
    m_updateQueue.clear();
    m_controlQueue.clear();
    m_enterInterface = false;
    // A push still in progress at the last sign-in has its result dropped without a change of
    // status. Without this reset the status would stay at EnterpriseUpdate and the timer would
    // never start another push.
    m_updateStatus = EnterpriseFinish;
    m_fetchResults.clear();
    // Results of an earlier synchronisation that are still queued are ignored until
    // fetchEnterpriseData starts collecting again.
    m_collecting = false;
    // Asked for first, so the list travels while the store is keyed and prepared: its
    // reply is handled on this thread, after this turn; one of a sign-in that ended
    // meanwhile is dropped there.
    fetchEnterpriseList(m_signIn);
    m_db.createTables(account);
}

// Drops the staff copies held in memory, so that the next account gets no answers from this one's
// data. The two queues keep their entries until the next sign-in empties them.
void AddressBookService::onLogout()
{
    m_account = -1;
    m_staffIndex.clear();
    m_staffAnswers.clear();
    m_updateTimer->stop();
    m_controlTimer->stop();
}

void AddressBookService::fetchEnterpriseList(uint64_t signIn)
{
    auto list = std::make_shared<proto::Enterprises>();
    fetchList(this, list, [this, list, signIn](Outcome outcome, const HttpApiResult &result) {
        // The reply may come after a logout or a new sign-in, and acting on it then would change
        // the store of another account.
        if (!isCurrent(signIn)) {
            qDebug() << "Enterprise list of an earlier sign-in dropped";
            return;
        }
        if (outcome != Outcome::Ok) {
            qWarning() << "Fail to fetch enterprise list(fetchEnterpriseList):" << result.error << result.status;
            qCDebug(sensitiveCategory).noquote() << "Reply body:" << QString::fromUtf8(result.payload.data);
            emit addressBookError();
            return;
        }
        onEnterpriseList(*list, signIn);
    });
}

void AddressBookService::onEnterpriseList(const proto::Enterprises &list, uint64_t signIn)
{
    // An empty list is a valid answer: the user belongs to no enterprise, so the stored book is
    // cleared and reported as updated. A failed request or an unreadable body never gets here.
    if (list.enterprises_size() == 0) {
        qDebug() << "not enterprise user";
        m_db.clearAll();
        emit addressBookUpdated();
        return;
    }
    QList<qint64> ids;
    for (const proto::Enterprise &enterprise : list.enterprises())
        ids.append(enterprise.enterprise_id());
    if (!m_db.syncEnterprises(ids)) {
        qWarning() << "enterprise info synch failed";
        // The argument true tells receivers that storing failed; without it the error concerns the
        // request or its result.
        emit addressBookError(true);
        return;
    }
    fetchEnterpriseData(list, signIn);
}

void AddressBookService::fetchEnterpriseData(const proto::Enterprises &list, uint64_t signIn)
{
    if (!isCurrent(signIn))
        return;
    m_fetchResults.clear();
    // Opens the collection that onFetchDataRely closes. Both it and the sign-in number must match
    // for a result to be taken.
    m_collecting = true;
    m_storeFailed = false;
    for (const proto::Enterprise &enterprise : list.enterprises()) {
        // RelyNothing marks an enterprise whose result is still awaited. The results arrive
        // through a queued connection, so the map holds every id before the first one is looked
        // at, even when a request fails at once.
        m_fetchResults[enterprise.enterprise_id()] = RelyNothing;
        // Ownership goes with the pointer through the callbacks into fetchDataRely, and
        // onFetchDataRely frees it. Each path must therefore emit that signal exactly once.
        auto *info = new EnterpriseInfo;
        info->enterpriseId = enterprise.enterprise_id();
        info->enterprise = enterprise;
        info->currentVersion = m_db.enterpriseVersion(info->enterpriseId);
        info->signIn = signIn;
        // A version of -1 means there is no stored book to build on, so the whole one is fetched.
        // With any other version, say 17, only the changes since then are asked for.
        if (info->currentVersion != -1)
            fetchIncrementEnterpriseData(info);
        else
            fetchFullEnterpriseData(info);
    }
}

// Ends in one fetchDataRely, either here or, after a Rebase, through the full fetch. NoBook falls
// under the default and counts as a failure during sign-in, whereas a push with that outcome
// removes the enterprise.
void AddressBookService::fetchIncrementEnterpriseData(EnterpriseInfo *info)
{
    fetchIncrement(this, info, [this, info](Outcome outcome, const HttpApiResult &result) {
        switch (outcome) {
        case Outcome::Ok:
            emit fetchDataRely(info, RelySuccess);
            return;
        case Outcome::Rebase:
            fetchFullEnterpriseData(info);
            return;
        case Outcome::Current:
            // Makes storeEnterpriseInfo report success without writing, as the stored version is
            // already the current one.
            info->dataType = EnterpriseInfo::Nothing;
            emit fetchDataRely(info, RelySuccess);
            return;
        default:
            qWarning() << "Fail to fetch enterprise data(fetchIncrementEnterpriseData):" << result.error << result.status;
            emit fetchDataRely(info, RelyFailure);
        }
    });
}

void AddressBookService::fetchFullEnterpriseData(EnterpriseInfo *info)
{
    fetchFull(this, info, [this, info](Outcome outcome, const HttpApiResult &result) {
        if (outcome == Outcome::Ok) {
            emit fetchDataRely(info, RelySuccess);
            return;
        }
        qWarning() << "Fail to fetch enterprise data(fetchFullEnterpriseData):" << result.error << result.status;
        emit fetchDataRely(info, RelyFailure);
    });
}

// Collects one result per enterprise, stores it at once and reports when none is outstanding. The
// record is owned here from the first line, so the early returns free it too.
void AddressBookService::onFetchDataRely(EnterpriseInfo *data, EnterpriseRely rely)
{
    std::unique_ptr<EnterpriseInfo> info(data);
    if (!m_collecting || !isCurrent(info->signIn)) {
        qDebug() << "Address book result outside a running synchronisation dropped";
        return;
    }
    const auto entry = m_fetchResults.find(info->enterpriseId);
    if (entry == m_fetchResults.end()) {
        qWarning() << "data not match" << info->enterpriseId;
        // An id that was not asked for ends the whole collection: one error is sent and the
        // remaining results are dropped.
        m_collecting = false;
        emit addressBookError();
        return;
    }
    // A fetched book counts as a success only once it is stored. m_storeFailed then marks every
    // error of this run as a storing failure.
    if (rely == RelySuccess && !storeEnterpriseInfo(info.get())) {
        qWarning() << "enterprise id :" << info->enterpriseId << "load DB failed";
        rely = RelyFailure;
        m_storeFailed = true;
    }
    *entry = rely;
    // With three enterprises, the first two results stop here because at least one entry is still
    // RelyNothing; the third goes on to the report.
    if (std::find(m_fetchResults.cbegin(), m_fetchResults.cend(), int(RelyNothing)) != m_fetchResults.cend())
        return;
    m_collecting = false;
    const auto failures = std::count(m_fetchResults.cbegin(), m_fetchResults.cend(), int(RelyFailure));
    m_fetchResults.clear();
    // One error is sent per failed enterprise, and addressBookUpdated only when there was none.
    // With one failed request and one failed store out of three, addressBookError(true) is sent
    // twice, although the third book was stored.
    for (int i = 0; i < failures; ++i)
        emit addressBookError(m_storeFailed);
    if (failures == 0)
        emit addressBookUpdated();
    // A large book's parse and store leave this thread's heap arena full of freed blocks:
    // they go back to the system once the sign-in has heard of the book, and the book is gone.
    info.reset();
    HeapTrim::releaseFreeMemory();
}

// ---- Update queue -----------------------------------------------------------------------

void AddressBookService::onEnterUpdateTimer()
{
    // A push that arrives while signed out stays in the queue without a timer, and the next
    // sign-in clears it.
    if (signedIn())
        m_updateTimer->start();
}

void AddressBookService::onEnterpriseMessageUpdate()
{
    if (!signedIn() || m_updateQueue.size() == 0) {
        qDebug() << "no task update";
        return;
    }
    // A run starts only when the interface is not entered and no other run is going on. Otherwise
    // the timer is started again and the same check is made when it next fires.
    if (!m_enterInterface && m_updateStatus != EnterpriseUpdate) {
        // The status must change before the run starts. onChangeDataUpdate can finish at once and
        // set EnterpriseFinish, and in the reverse order EnterpriseUpdate would overwrite that and
        // block later pushes.
        emit addressBookChange(EnterpriseUpdate);
        emit changeDataUpdate();
        return;
    }
    qDebug() << "current interface :" << m_enterInterface.load();
    qDebug() << "update status:" << (m_updateStatus == EnterpriseUpdate);
    emit startEnterUpdateTimer();
}

void AddressBookService::onEnterpriseUpdateStatus(EnterpriseStatus status)
{
    m_updateStatus = status;
    qDebug() << "address update service status:" << (status == EnterpriseUpdate ? "update" : "finish");
}

void AddressBookService::onChangeDataUpdate()
{
    // Takes a single push; onChangeDataResult asks for the next one when this is done. An empty
    // queue or a logout ends the run by setting the status back to finished.
    std::optional<EnterpriseMessage> msg = signedIn() ? m_updateQueue.takeFirst() : std::nullopt;
    if (!msg) {
        qDebug() << "no task update";
        emit addressBookChange(EnterpriseFinish);
        return;
    }
    qDebug() << "Start Enterprise Update ";
    auto *info = new EnterpriseInfo;
    info->enterpriseId = msg->enterpriseId;
    // Read when the push is started rather than when it arrived, so that the stores of the pushes
    // before it are taken into account.
    info->currentVersion = m_db.enterpriseVersion(msg->enterpriseId);
    info->signIn = m_signIn;
    msg->measure.startTime = QDateTime::currentMSecsSinceEpoch();
    processEnterpriseMessage(*msg, info);
}

// Puts a failed push back at the front, so that a later one cannot overtake it: a quit must not
// run before the join it follows. The status returns to finished, which lets the timer start the
// push again after its interval.
void AddressBookService::deferPush(const EnterpriseMessage &msg)
{
    m_updateQueue.prepend(msg);
    emit startEnterUpdateTimer();
    emit addressBookChange(EnterpriseFinish);
}

void AddressBookService::onChangeDataResult(EnterpriseInfo *data, EnterpriseMessage msg, EnterpriseRely rely)
{
    const std::unique_ptr<EnterpriseInfo> info(data);
    if (!isCurrent(info->signIn)) {
        // The queue it came from was emptied by the next sign-in, or waits for it.
        qDebug() << "Address book push result of an earlier sign-in dropped";
        return;
    }
    // Between two pushes the status stays at EnterpriseUpdate, so a timer firing meanwhile cannot
    // start a second run.
    const auto next = [this] {
        if (m_updateQueue.size() != 0)
            emit changeDataUpdate();
        else
            emit addressBookChange(EnterpriseFinish);
    };
    // The push needs no change, for example a join for an enterprise that is not in the list. It
    // is dropped without a signal and without another try.
    if (rely == RelyNothing) {
        next();
    } else if (rely == RelyFailure) {
        deferPush(msg);
    } else if (rely == RelySuccess) {
        if (storeEnterpriseInfo(info.get())) {
            // Sent after the store, so receivers that query the book find the new data. The action
            // is the one that was pushed: an update that turned into a join or a quit on the way
            // is still announced as updateEnterprise.
            if (msg.action == kJoin)
                emit joinEnterprise(msg.enterpriseId);
            else if (msg.action == kQuit)
                emit quitEnterprise(msg.enterpriseId);
            else
                emit updateEnterprise(msg.enterpriseId);
            next();
        } else {
            rely = RelyFailure;
            deferPush(msg);
        }
    }
    qCDebug(sensitiveCategory).noquote().nospace()
        << "\r\n\t<<< Enterprise Update Result >>>\r\n" << "\tEnter Id:" << msg.enterpriseId << "\r\n"
        << "\tOperate:" << msg.action << "\r\n" << "\tElapsed: "
        << QDateTime::currentMSecsSinceEpoch() - msg.measure.startTime << "ms\r\n" << "\tResult: " << relyText(rely);
}

// ---- Pushes -----------------------------------------------------------------------------

void AddressBookService::onAddressBookNotificationControl(const QJsonObject &enterpriseMsg)
{
    qCDebug(sensitiveCategory) << "EnterpriseMessage take :" << enterpriseMsg;
    // The command is JSON text inside a JSON field, so it is parsed a second time: "cmd" may hold
    // {"action":"address_book_update","version":7}. Text that does not parse gives an empty
    // action, and the push is dropped below.
    const QJsonObject command =
        QJsonDocument::fromJson(enterpriseMsg.value(QLatin1String("cmd")).toString().toUtf8()).object();
    const QString action = command.value(QLatin1String("action")).toString();
    if (action != kJoin && action != kQuit && action != kUpdate && action != kFieldChange) {
        qWarning() << "unknow address book message:" << action;
        return;
    }
    // Read as 64-bit integers: through a double, ids above 2^53 would lose their low digits.
    EnterpriseMessage msg;
    msg.enterpriseId = enterpriseMsg.value(QLatin1String("enterpriseId")).toVariant().toLongLong();
    msg.action = action;
    if (action == kUpdate) {
        msg.version = command.value(QLatin1String("version")).toVariant().toLongLong();
        // A push for the version already stored needs no request. With version 7 stored, a push
        // for 7 ends here and one for 8 is queued.
        if (m_db.enterpriseVersion(msg.enterpriseId) == msg.version) {
            qCDebug(sensitiveCategory) << "enterprise :" << msg.enterpriseId << " version is same";
            return;
        }
    }
    m_updateQueue.append(msg);
    emit startEnterUpdateTimer();
}

// Hands info to one of the four handlers, each of which must end in one changeDataResult, or the
// run never moves on. The last branch is the field change, as other actions are not let into the
// queue.
void AddressBookService::processEnterpriseMessage(const EnterpriseMessage &msg, EnterpriseInfo *info)
{
    qCDebug(sensitiveCategory) << "address book change " << "operate: " << msg.action << "enterprise Id:"
                               << msg.enterpriseId;
    if (msg.action == kJoin)
        doEnterpriseJoin(msg, info);
    else if (msg.action == kQuit)
        doEnterpriseQuit(msg, info);
    else if (msg.action == kUpdate)
        doEnterpriseUpdate(msg, info);
    else
        fetchEnterpriseConfig(msg, info);
}

// Fetches the list before the full book, because storing needs the enterprise's own record as well
// as its data. Updates come here too, when the enterprise is not stored yet or no increment is
// available.
void AddressBookService::doEnterpriseJoin(const EnterpriseMessage &msg, EnterpriseInfo *info)
{
    auto list = std::make_shared<proto::Enterprises>();
    fetchList(this, list, [this, list, msg, info](Outcome outcome, const HttpApiResult &result) {
        if (outcome != Outcome::Ok) {
            qWarning() << "Fail to fetch enterprise list(doEnterpriseJoin):" << result.error << result.status;
            emit changeDataResult(info, msg, RelyFailure);
            return;
        }
        const auto &listed = list->enterprises();
        const auto found = std::find_if(listed.begin(), listed.end(), [&msg](const proto::Enterprise &e) {
            return e.enterprise_id() == msg.enterpriseId;
        });
        if (found == listed.end()) {
            // The user is not in this enterprise according to the server, so trying again would
            // not help and the push ends here.
            emit changeDataResult(info, msg, RelyNothing);
            return;
        }
        info->enterprise = *found;
        fetchFull(this, info, [this, msg, info](Outcome fullOutcome, const HttpApiResult &fullResult) {
            if (fullOutcome == Outcome::Ok) {
                emit changeDataResult(info, msg, RelySuccess);
                return;
            }
            warnWithStatus("Fail to fetch enterprise struct(", fullResult);
            emit changeDataResult(info, msg, RelyFailure);
        });
    });
}

// Deletes the enterprise here rather than in storeEnterpriseInfo, hence the data type Nothing for
// the result. Updates and field changes also end here when the server answers that there is no
// address book. A failed deletion is tried again like any other failed push.
void AddressBookService::doEnterpriseQuit(const EnterpriseMessage &msg, EnterpriseInfo *info)
{
    // A quit reached from a reply of an earlier sign-in must not touch this one's data.
    if (!isCurrent(info->signIn) || !m_db.deleteEnterprise(msg.enterpriseId)) {
        qWarning() << "Fail to quit enterprise Id:" << msg.enterpriseId;
        emit changeDataResult(info, msg, RelyFailure);
        return;
    }
    info->dataType = EnterpriseInfo::Nothing;
    emit changeDataResult(info, msg, RelySuccess);
}

void AddressBookService::doEnterpriseUpdate(const EnterpriseMessage &msg, EnterpriseInfo *info)
{
    // An empty stored name is taken to mean that the enterprise is not stored, so there is nothing
    // an increment could be applied to.
    if (m_db.enterpriseTable().enterpriseName(info->enterpriseId).isEmpty()) {
        qWarning().nospace() << "enterprise id(" << info->enterpriseId << ") not exist , jump to join enterprise";
        doEnterpriseJoin(msg, info);
        return;
    }
    fetchIncrement(this, info, [this, msg, info](Outcome outcome, const HttpApiResult &result) {
        switch (outcome) {
        case Outcome::Ok:
            emit changeDataResult(info, msg, RelySuccess);
            return;
        case Outcome::Rebase:
            // Goes through the join rather than straight to the full book, so that the
            // enterprise's record is refreshed along with its data.
            doEnterpriseJoin(msg, info);
            return;
        case Outcome::Current:
            info->dataType = EnterpriseInfo::Nothing;
            emit changeDataResult(info, msg, RelySuccess);
            return;
        case Outcome::NoBook:
            qCDebug(sensitiveCategory) << "no address book,enterprise id:" << info->enterpriseId;
            doEnterpriseQuit(msg, info);
            return;
        default:
            qWarning() << "Fail to fetch enterprise data(fetchIncrementEnterpriseData):" << result.error << result.status;
            emit changeDataResult(info, msg, RelyFailure);
        }
    });
}

// Fetches only the field settings, which storeEnterpriseInfo writes on their own because of the
// FieldConfig type; the staff and sectors are not requested.
void AddressBookService::fetchEnterpriseConfig(const EnterpriseMessage &msg, EnterpriseInfo *info)
{
    getEnterpriseData(
        this, ApiAddressBookFieldConfig, msg.enterpriseId, QString(),
        [info](const HttpPayload &body) {
            info->dataType = EnterpriseInfo::FieldConfig;
            return parseBody(body, &info->fieldConfig);
        },
        [this, msg, info](Outcome outcome, const HttpApiResult &result) {
            if (outcome == Outcome::Ok) {
                emit changeDataResult(info, msg, RelySuccess);
            } else if (outcome == Outcome::NoBook) {
                qCDebug(sensitiveCategory) << "no address book,enterprise id:" << info->enterpriseId;
                doEnterpriseQuit(msg, info);
            } else {
                warnWithStatus("Fail to fetch enterprise config(", result);
                emit changeDataResult(info, msg, RelyFailure);
            }
        });
}

// ---- Control queue ----------------------------------------------------------------------

void AddressBookService::onUpdateNumberTypeControl(const proto::UpdateMessageContent &entContant)
{
    qCDebug(sensitiveCategory) << "EnterpriseMessage control take";
    m_controlQueue.append(entContant);
    emit startEnterControlTimer();
}

void AddressBookService::onEnterControlTimer()
{
    if (signedIn())
        m_controlTimer->start();
}

void AddressBookService::onEnterpriseControlUpdate()
{
    const uint64_t signIn = m_signIn;
    // takeAll empties the queue before the first notice is handled. One that fails during the loop
    // is queued again and waits for the next timer instead of being repeated in this loop.
    for (const proto::UpdateMessageContent &content : m_controlQueue.takeAll())
        handleControl(content, signIn);
}

// Queues the notice at the end for the next timer. A notice that keeps failing comes round again
// until it succeeds or its sign-in ends.
void AddressBookService::retryControl(const proto::UpdateMessageContent &content, uint64_t signIn)
{
    if (!isCurrent(signIn))
        return;
    m_controlQueue.append(content);
    emit startEnterControlTimer();
}

// Calls exactly one of the two handlers with the answer, or neither when the sign-in has ended by
// then.
void AddressBookService::lookUpAccount(qint64 accountId, uint64_t signIn, const std::function<void()> &onFailure,
                                       const std::function<void(const proto::PBAccount &)> &onFound)
{
    fetchAccountStatus(accountId, [this, signIn, onFailure, onFound](bool ok, const proto::PBAccount &account) {
        if (!isCurrent(signIn))
            return;
        if (!ok) {
            qWarning() << "Fail to fetch the account of a control notice";
            onFailure();
            return;
        }
        onFound(account);
    });
}

void AddressBookService::handleControl(const proto::UpdateMessageContent &content, uint64_t signIn)
{
    // Notices with another number type are ignored without a retry.
    if (content.number_type() != 0)
        return;
    const qint64 accountId = content.account_id();
    // The failure block of a control, then its retry.
    const auto failed = [this, content, signIn, accountId](const char *title) {
        qCDebug(sensitiveCategory).noquote().nospace() << "\r\n\t<<< " << title << " Update Result >>>\r\n"
                                                       << "\taccountId:" << accountId << "\r\n" << "\tResult: "
                                                       << "failed";
        retryControl(content, signIn);
    };
    // Captures by reference, which is allowed because it is only called within this method. failed
    // outlives the method in callbacks and therefore holds copies.
    const auto refresh = [&](const char *text, const char *title, bool cancelled) {
        qCDebug(sensitiveCategory) << text << "accountId: " << accountId;
        AccountRefresher refresher;
        {
            // The lock covers only the copy. The refresher is called without it, so it may itself
            // install another one without a deadlock.
            QMutexLocker lock(&m_refresherLock);
            refresher = m_refresher;
        }
        const auto &call = cancelled ? refresher.refreshCancelled : refresher.refresh;
        if (!call) {
            qWarning() << "No account refresher installed; control notice dropped";
            return;
        }
        // title may be kept as a bare pointer, since the callers pass string literals.
        call(accountId, [failed, title] { failed(title); });
    };
    // Types 1 and 5 go to the installed refresher, while 2 and 3 look the account up and change
    // the store here. Type 4 and unknown types are only logged and not tried again.
    switch (content.change_type()) {
    case 1:
        refresh("person detail update ", "person", false);
        return;
    case 5:
        refresh("cancel register update ", "cancel register", true);
        return;
    case 2:
        qCDebug(sensitiveCategory) << "modify phone update " << "accountId: " << accountId;
        lookUpAccount(accountId, signIn, [failed] { failed("modify Phone"); }, [this](const proto::PBAccount &account) {
            // The mobile number is updated and announced only for accounts that are staff in the
            // stored book; for others the notice ends here as done.
            if (!m_db.isStaffAccount(account.id()))
                return;
            m_db.updateAccountMobile(account);
            emit modifyAccountPhone(account.id());
        });
        return;
    case 3:
        qCDebug(sensitiveCategory) << "new register update " << "accountId: " << accountId;
        lookUpAccount(accountId, signIn, [failed] { failed("new Register"); }, [this](const proto::PBAccount &account) {
            bindRegisteredAccount(account);
            emit registerInfoUpdate(account.id());
        });
        return;
    case 4:
        qCDebug(sensitiveCategory) << "voip status update " << "not support";
        return;
    default:
        qCDebug(sensitiveCategory) << "unknow enterprise control type: " << content.change_type();
    }
}

} // namespace velmora
