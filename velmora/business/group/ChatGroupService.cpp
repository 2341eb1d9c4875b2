/*
 * Keeps the signed-in account's chat groups and their members in the local store and announces
 * changes by signals. At sign-in the full list is fetched and stored on the service's own thread.
 * After that the store changes through pushed group operations, through answers to operations the
 * user started, and through fetches of single groups. Pushes and answers go through the same
 * handlers, so both leave the same rows and signals. A reply that would change the store first has
 * to pass acceptsReply, which drops those of an earlier sign-in. The read methods query the store
 * directly on the caller's thread.
 */
#include "business/group/ChatGroupService.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/db/DatabaseService.h"
#include "business/db/SqlText.h"
#include "business/group/GroupOperationContext.h"
#include "business/message/MessageSigSlots.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "network/restapi/ApiReply.h"
#include "network/restapi/GroupApi.h"
#include "secure/SecureService.h"
#include "util/HeapTrim.h"
#include "util/base/SensitiveCategory.h"
#include "util/pinyin/chinese2Pinyin.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QStringList>
#include <QSemaphore>
#include <QThreadPool>
#include <QVariant>

#include <google/protobuf/arena.h>

#include <algorithm>
#include <initializer_list>

namespace velmora {

namespace {

constexpr int kListRetries = 3;
constexpr int kListRetryIntervalMs = 3;
constexpr int kLeadingMembers = 10;
constexpr int kCheckRetries = 3;
constexpr int kCheckRetryIntervalMs = 3;

// The columns groupInfoOf reads, in its order.
const QString kGroupColumns = QStringLiteral(
    "id, group_type, manage, enterprise_id, section_id, name, group_configuration, member_configuration");

// A group-list body: an empty body is an empty list; false (logged) when it does not parse.
bool parseGroupList(const HttpPayload &payload, proto::GroupList *list)
{
    // An empty body is not parsed, so list stays as the caller made it, which is empty for a new
    // message. applyGroupList takes that to mean that the user has no groups left, whereas a false
    // result leaves the stored groups alone.
    if (payload.data.isEmpty() || list->ParseFromArray(payload.data.constData(), payload.data.size()))
        return true;
    qWarning() << "Fail to parse data to protobuf object";
    return false;
}

// A group without a key is logged and passed over, so one such entry does not keep the keys after
// it from being imported. It runs on a pool thread while applyGroupList stores the same list, so
// it must only read the list.
void importGroupKeys(const proto::GroupList &list)
{
    for (const proto::GroupContext &group : list.groups()) {
        qCDebug(sensitiveCategory) << "Import GK for group" << group.group_id();
        if (group.group_key().empty()) {
            qWarning() << "Empty GK received for group" << group.group_id();
            continue;
        }
        SecureService::instance()->importPushGroupKey(QByteArray::fromStdString(group.group_key()));
    }
}

// A key that a push or an operation answer carries; the key itself is never logged.
void importPushedGroupKey(const proto::GroupContext &context)
{
    if (!context.has_group_key())
        return;
    qCDebug(sensitiveCategory) << "Import GK for group" << context.group_id() << "on group operation"
                               << context.operate_type();
    SecureService::instance()->importPushGroupKey(QByteArray::fromStdString(context.group_key()));
}

// What a result-form caller gets for an operation refused before it was sent.
HttpApiResult refusedBeforeSending()
{
    HttpApiResult result;
    result.error = QNetworkReply::ProtocolInvalidOperationError;
    return result;
}

// Refuses the operation when a member string is not an account id; logs it.
bool readMembers(const QStringList &members, QList<qint64> *ids)
{
    if (memberAccountIds(members, ids))
        return true;
    qWarning() << "Group operation not sent: a member is not an account id";
    return false;
}

QString joinedIds(const QList<qint64> &ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const qint64 id : ids)
        texts.append(QString::number(id));
    return QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The first name that is not empty, asking each source only when the ones before gave none.
QString firstNonEmpty(std::initializer_list<std::function<QString()>> sources)
{
    // The sources are functions and not strings so that a later lookup, which may be a database
    // query, is not made once a name is found.
    for (const auto &source : sources) {
        const QString name = source();
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

// "(c1 LIKE :p0 ESCAPE '\' OR c2 LIKE :p1 ...)" for the columns; bindLikeAny binds them.
QString likeAny(const QStringList &columns)
{
    QStringList conditions;
    // Placeholders are numbered from 0 in the order of columns: name and name_short give :p0 and
    // :p1. bindLikeAny counts the same way, so it must be given the size of the same column list,
    // and the rest of the statement must not use these placeholder names for anything else.
    for (int i = 0; i < columns.size(); ++i)
        conditions.append(columns[i] + QStringLiteral(" LIKE :p%1").arg(i) + QLatin1String(kLikeEscape));
    return QLatin1Char('(') + conditions.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// Binds the pattern that finds keyword literally anywhere to every placeholder of likeAny.
void bindLikeAny(QSqlQuery &query, int columnCount, const QString &keyword)
{
    // The keyword ann becomes %ann%. It is escaped before the outer wildcards are added; the other
    // way round those would be escaped too and would match only literal percent signs.
    const QString pattern = QLatin1Char('%') + likeEscaped(keyword) + QLatin1Char('%');
    for (int i = 0; i < columnCount; ++i)
        query.bindValue(QStringLiteral(":p%1").arg(i), pattern);
}

} // namespace

ChatGroupService *ChatGroupService::instance()
{
    // Never freed: the thread stops at application exit, the object stays for late callers.
    return keptServiceInstance<ChatGroupService>();
}

ChatGroupService::ChatGroupService()
{
    // A signal delivered to another thread copies its arguments into an event, for which Qt must
    // know the types by the names the signal is declared with. A queued signal with an
    // unregistered type is not delivered.
    const int listType = qRegisterMetaType<QList<VmGroupMemberInfo>>("QList<VmGroupMemberInfo>");
    qCDebug(sensitiveCategory) << "Meta type ID (QList<VmGroupMemberInfo>):" << listType;
    qRegisterMetaType<int64_t>("int64_t");
    // Names come from what the account service knows already: a member list must not
    // start one account fetch per unknown member.
    m_names = NameSources{
        [](qint64 id) { return AddressBookService::instance()->isStaffAccount(id); },
        [](qint64 id, qint64 enterprise) { return AddressBookService::instance()->staffName(id, enterprise); },
        [](qint64 id) { return AccountService::instance()->isFriend(id); },
        [](qint64 id) { return AccountService::instance()->isCancelledAccount(id); },
        [](qint64 id) { return AccountService::instance()->knownBrief(id).second.remarkName; },
        [](qint64 id) { return AccountService::instance()->knownBrief(id).second.nickName; },
    };

    // The portrait service sits below this one: it composes group portraits from the
    // stored members and learns group types here.
    PortraitService *portraits = PortraitService::instance();
    // The members come from storedGroupMembers and not from groupMembers, which starts a fetch
    // when nothing is stored: composing a portrait thus causes no network request and no
    // groupMemberUpdated of its own.
    portraits->setGroupSource({[this](qint64 id) { return groupType(id); },
                               [this](qint64 id) {
                                   QList<qint64> ids;
                                   for (const VmGroupMemberInfo &member : storedGroupMembers(id))
                                       ids.append(member.accountId);
                                   return ids;
                               }});
    connect(this, &ChatGroupService::groupMemberUpdated, portraits, &PortraitService::onGroupMemberUpdated);

    m_thread.setObjectName(QStringLiteral("Chat Group Service Thread"));
    m_thread.start(QThread::InheritPriority);
    // From here on, a signal sent by another thread reaches the slots connected below through this
    // thread's event loop, so login, logout and the sorting of members run there one after
    // another. The groupControl connection is direct and is the exception.
    moveToThread(&m_thread);

    // Connected first, the database service has taken the account before login runs.
    DatabaseService::instance();
    SignInGeneration::queueSignIns(this, [this](int64_t account, uint64_t generation) { login(account, generation); });
    DatabaseService::instance()->declareTableMaker(m_db.name());
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &ChatGroupService::logout);
    connect(this, &ChatGroupService::invitedGroup, this, &ChatGroupService::onInvitedGroup);
    connect(this, &ChatGroupService::memberJoinGroup, this, &ChatGroupService::onMemberJoinGroup);
    connect(this, &ChatGroupService::groupMembersSort, this, &ChatGroupService::onGroupMembersSort);
    m_messages = GroupControlMessages::none();
    // Pushes are applied in the message thread, in the order it reads them.
    connect(
        MessageSigSlots::instance(), &MessageSigSlots::groupControl, this,
        [this](const proto::GroupContext &context) { onGroupControl(context); }, Qt::DirectConnection);
}

void ChatGroupService::stop()
{
    // quit() ends the event loop once the slot that is running returns, and wait() blocks the
    // caller until then. It must be called from another thread, since the service's own thread
    // cannot wait for itself.
    m_thread.quit();
    m_thread.wait();
}

bool ChatGroupService::acceptsReply(uint64_t generation, const char *what) const
{
    // Both tests are needed. The flag drops replies that come in after logout, or before the next
    // login has prepared the store; the generation drops those of an earlier sign-in once the next
    // one is logged in.
    if (m_loggedIn.load() && SignInGeneration::isCurrent(generation))
        return true;
    qDebug() << what << "of an earlier sign-in dropped";
    return false;
}

void ChatGroupService::login(int64_t account, uint64_t generation)
{
    // A sign-in that ended before this thread got to it, or while its store was prepared
    // (a failed one the user retries at once), asks for nothing: its list or its failure
    // would be taken for the sign-in after it.
    if (SignInGeneration::hasEnded(generation, "Group service"))
        return;
    // The tables must exist before the list is requested, since its reply is stored in them.
    m_db.createTables();
    if (SignInGeneration::hasEnded(generation, "Group service"))
        return;
    // The account is set before the flag, and logout clears them in the opposite order, so
    // m_loggedIn is not raised while m_account is still 0. Other threads read both without a lock.
    m_account = account;
    m_loggedIn = true;
    HttpRequest request(ServerInfo::instance().imUrl(), ApiGroupsAll);
    request.worker->enableRetry(kListRetries, kListRetryIntervalMs);
    // The list is stored here, on this service's thread: storing a large one takes seconds,
    // and in "HTTP Control Thread" every other reply of the sign-in would wait behind it.
    request.get(
        [this, generation](const HttpApiResult &result) {
            QMetaObject::invokeMethod(this, [this, result, generation] { onGroupListReply(result, generation); });
        },
        [this, generation](const HttpApiResult &result) {
            QMetaObject::invokeMethod(this, [this, result, generation] { onGroupListFailure(result, generation); });
        });
}

void ChatGroupService::logout()
{
    m_loggedIn = false;
    m_account = 0;
    // The marks belong to one sign-in: left in place, they would make fetchGroup ignore groups
    // that the next account has not loaded. The lock is needed because fetches finish on pool
    // threads.
    QMutexLocker lock(&m_fetchedLock);
    m_fetchedGroups.clear();
}

void ChatGroupService::onGroupListFailure(const HttpApiResult &result, uint64_t generation)
{
    if (!acceptsReply(generation, "Group list failure"))
        return;
    qWarning().nospace() << "Fail to fetch group list(" << result.status << ")";
    qCDebug(sensitiveCategory).noquote() << "Group list failure body:" << QString::fromUtf8(result.payload.data);
    emit groupListError();
}

void ChatGroupService::onGroupListReply(const HttpApiResult &result, uint64_t generation)
{
    if (!acceptsReply(generation, "Group list reply"))
        return;
    applyGroupList(result.payload);
    // A large list's parse and store leave this thread's heap arena full of freed blocks,
    // while the address book is stored in another: they go back to the system once the
    // sign-in has heard of the list, which need not wait for it, and the list is gone.
    HeapTrim::releaseFreeMemory();
}

void ChatGroupService::applyGroupList(const HttpPayload &payload)
{
    // A large list is a few hundred thousand small fields: parsed into blocks of one arena,
    // it costs a fraction of the allocations, and is freed at once.
    google::protobuf::ArenaOptions blocks;
    blocks.start_block_size = 64 * 1024;
    blocks.max_block_size = 1024 * 1024;
    google::protobuf::Arena arena(blocks);
    auto *list = google::protobuf::Arena::CreateMessage<proto::GroupList>(&arena);
    if (!parseGroupList(payload, list)) {
        // A garbled list says nothing about which groups the user left: keep them all.
        qWarning() << "Group list not applied; the stored groups stay as they are";
        emit groupListUpdated();
        return;
    }
    // Each import unwraps its key (public-key work of the thread-safe crypto library), which
    // for a large list takes about half as long as storing it: the two run side by side, on
    // one thread of the pool (each further one would keep a heap arena of its own).
    QSemaphore imported;
    // The task uses list and imported by address, and both, like the arena behind list, end with
    // this function. Each way out after this point must therefore pass the acquire() below, or the
    // task would work on freed memory. Both sides only read the list, which is what lets them
    // share it.
    QThreadPool::globalInstance()->start([list, &imported] {
        importGroupKeys(*list);
        imported.release();
    });
    // A list without groups, which includes an empty body, gives each active group status 1, the
    // value that activeGroups leaves out. syncGroupList is not called for it.
    if (list->groups_size() == 0) {
        for (const qint64 id : m_db.activeGroupIds())
            m_db.setGroupStatus(id, 1);
    } else {
        storeChangedGroups(*list, syncGroupList(*list));
    }
    // Whoever hears of the list may use its keys at once.
    imported.acquire();
    emit groupListUpdated();
}

// Compares the server's list with the stored stamps and gives the positions of the groups to
// write. A group stored as active at time 100 is passed over when the list also says 100 and
// reported when it says 120. Listed groups count as fetched, changed or not, so fetchGroup does
// not ask for them again in this sign-in unless joinByPush clears the mark. The stamps are read
// once up front instead of with a query for each group.
QVector<int> ChatGroupService::syncGroupList(const proto::GroupList &list)
{
    QVector<int> changed;
    QList<qint64> ids;
    ids.reserve(list.groups_size());
    const QHash<qint64, StoredGroupStamp> stamps = m_db.groupTable().storedStamps();
    for (int i = 0; i < list.groups_size(); ++i) {
        const proto::GroupContext &group = list.groups(i);
        const qint64 id = group.group_id();
        // A group never stored, or one the user had left, is written whatever its time.
        const StoredGroupStamp stamp = stamps.value(id);
        if (!stamp.stored || !stamp.active || stamp.timestamp < group.timestamp())
            changed.append(i);
        markFetched(id);
        ids.append(id);
    }
    qCDebug(sensitiveCategory).noquote() << "sync group not in" << joinedIds(ids);
    // Must come after the loop, which collects the ids of the full list: with only part of them,
    // groups the user is still in would be deactivated. Unchanged groups are among the ids for the
    // same reason.
    m_db.deactivateGroupsNotIn(ids);
    return changed;
}

void ChatGroupService::storeChangedGroups(const proto::GroupList &list, const QVector<int> &changed)
{
    // The list of a first sign-in is all new, and is written as it came, without a copy.
    if (changed.size() == list.groups_size()) {
        m_db.storeGroups(list);
        return;
    }
    // The groups left out are those already stored as active with a time at least as new as the
    // list's. If that is true of all of them, nothing is written.
    if (changed.isEmpty())
        return;
    proto::GroupList groups;
    for (const int i : changed)
        *groups.add_groups() = list.groups(i);
    m_db.storeGroups(groups);
}

void ChatGroupService::markFetched(qint64 groupId)
{
    QMutexLocker lock(&m_fetchedLock);
    m_fetchedGroups.insert(groupId);
}

void ChatGroupService::fetchGroup(qint64 groupId, const std::function<void()> &onSuccess,
                                  const std::function<void()> &onFailure)
{
    {
        // The lock covers the lookup only and is released before the request goes out. For a group
        // that is already marked no request is sent and neither callback is called, so a caller
        // must not wait for one.
        QMutexLocker lock(&m_fetchedLock);
        if (m_fetchedGroups.contains(groupId)) {
            qCDebug(sensitiveCategory) << "Ignore group fetching:" << groupId;
            return;
        }
    }
    qCDebug(sensitiveCategory) << "fetch Group Info id:" << groupId;
    const uint64_t generation = SignInGeneration::current();
    HttpRequest request(ServerInfo::instance().imUrl(), ApiGroupsSince, QString::number(groupId));
    request.worker->enableRetry(kListRetries, kListRetryIntervalMs);
    request.get(
        [this, groupId, generation, onSuccess](const HttpApiResult &result) {
            // Storing happens on a pool thread, so the thread that delivers replies is free again
            // at once. onSuccess therefore runs on a pool thread as well, while onFailure runs
            // where the reply is delivered.
            QThreadPool::globalInstance()->start(
                [this, result, groupId, generation, onSuccess] { onGroupReply(result, groupId, generation, onSuccess); });
        },
        [onFailure](const HttpApiResult &) {
            if (onFailure)
                onFailure();
        });
}

void ChatGroupService::onGroupReply(const HttpApiResult &result, qint64 groupId, uint64_t generation,
                                    const std::function<void()> &onSuccess)
{
    if (!acceptsReply(generation, "Group reply"))
        return;
    // A reply that does not parse or names no group ends here: nothing is stored, no signal is
    // sent and onSuccess is not called.
    proto::GroupList list;
    if (!parseGroupList(result.payload, &list) || list.groups_size() == 0)
        return;
    const bool stored = m_db.storeGroups(list);
    // Ends the use of the database in this pool task before signals and callback run; searchGroups
    // closes it at the end of its query too.
    m_db.close();
    // Unless it was stored, the group counts as not fetched and a later call tries again.
    if (!stored)
        return;
    markFetched(groupId);
    emit groupUpdated(groupId);
    if (onSuccess)
        onSuccess();
}

void ChatGroupService::deleteGroup(qint64 groupId)
{
    m_db.deleteGroup(groupId);
}

void ChatGroupService::installControlMessages(const GroupControlMessages &messages)
{
    QMutexLocker lock(&m_messagesLock);
    m_messages = messages;
}

GroupControlMessages ChatGroupService::controlMessages() const
{
    // Callers get a copy, so the lock is not held while a message or a tip is made, and a set
    // installed later does not affect an operation that was already sent.
    QMutexLocker lock(&m_messagesLock);
    return m_messages;
}

proto::GroupContext ChatGroupService::operationOn(proto::GroupContext::GroupOperateType type, qint64 groupId,
                                                  qint64 operatorId, VmGroupInfo *stored)
{
    // Read once and handed out through stored, so that updateOn needs no second query for the
    // configurations. For a group that is not stored, info has the id and default values only. The
    // name is passed beside it, as info.name may be the joined member names that groupInfoOf puts
    // in for an empty one.
    const VmGroupInfo info = groupInfo(groupId);
    if (stored)
        *stored = info;
    return groupOperationContext(type, groupId, m_db.groupName(groupId), info, operatorId);
}

QByteArray ChatGroupService::operationBody(qint64 bodyGroupId, const proto::GroupContext &context) const
{
    // An empty body means that the operation is refused, either because no builder is installed or
    // because the builder gave nothing. Both send functions test for it and report a failure
    // without sending a request.
    const GroupControlMessages messages = controlMessages();
    const QByteArray body =
        messages.buildControlMessage ? messages.buildControlMessage(bodyGroupId, context) : QByteArray();
    if (body.isEmpty())
        qWarning() << "Group operation not sent, no request body: group" << bodyGroupId << "operation"
                   << context.operate_type();
    return body;
}

void ChatGroupService::sendResultOperation(qint64 bodyGroupId, const proto::GroupContext &context,
                                           const std::function<void(const proto::GroupContext &)> &apply,
                                           const OperationSuccess &onSuccess, const OperationFailure &onFailure)
{
    const QByteArray body = operationBody(bodyGroupId, context);
    if (body.isEmpty()) {
        if (onFailure)
            onFailure(refusedBeforeSending());
        return;
    }
    // Taken before sending: read inside the callback it would be the generation current at that
    // time, and the check could not fail. A dropped reply calls neither onSuccess nor onFailure.
    const uint64_t generation = SignInGeneration::current();
    operateGroup(body,
                 [this, generation, apply, onSuccess, onFailure](const HttpApiResult &result,
                                                                 const proto::GroupContext &reply) {
                     if (!acceptsReply(generation, "Group operation reply"))
                         return;
                     if (!isApiSuccess(result)) {
                         if (onFailure)
                             onFailure(result);
                         return;
                     }
                     // Applied before the caller hears of success, so that onSuccess can read the
                     // new state. What is applied is the answer and not the request; for a new
                     // group that is where its id comes from.
                     apply(reply);
                     if (onSuccess)
                         onSuccess();
                 });
}

// Takes the same course as sendResultOperation, but the failure callback gets no result, and the
// body is built for the context's own group id.
void ChatGroupService::sendFlagOperation(const proto::GroupContext &context,
                                         const std::function<void(const proto::GroupContext &)> &apply,
                                         const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure)
{
    const QByteArray body = operationBody(context.group_id(), context);
    if (body.isEmpty()) {
        if (onFailure)
            onFailure();
        return;
    }
    const uint64_t generation = SignInGeneration::current();
    operateGroup2(body,
                  [this, generation, apply, onSuccess, onFailure](bool ok, const proto::GroupContext &reply) {
                      if (!acceptsReply(generation, "Group operation reply"))
                          return;
                      if (!ok) {
                          if (onFailure)
                              onFailure();
                          return;
                      }
                      apply(reply);
                      if (onSuccess)
                          onSuccess();
                  });
}

void ChatGroupService::createGroup(const QString &name, qint64 creatorId, const QStringList &members,
                                   qint64 enterpriseId, const OperationSuccess &onSuccess,
                                   const OperationFailure &onFailure)
{
    QList<qint64> ids;
    if (!readMembers(members, &ids)) {
        if (onFailure)
            onFailure(refusedBeforeSending());
        return;
    }
    const GroupControlMessages messages = controlMessages();
    // There is no group id yet, so the body is built for -1 and the id is read from the reply. The
    // group is stored before the tip is made and before createGroupJumped, so a receiver can look
    // it up.
    sendResultOperation(
        -1, createGroupContext(name, creatorId, ids, enterpriseId),
        [this, messages](const proto::GroupContext &reply) {
            onGroupCreated(reply);
            messages.createdTip(reply);
            emit createGroupJumped(reply.group_id());
        },
        onSuccess, onFailure);
}

// Shared by adding and inviting. A null topic means a plain add; any other, even an empty one,
// marks the request as waiting with othergroup_type 2. The pointer is used only during this call:
// the reply callback captures the flag and not the text.
void ChatGroupService::sendMemberInvitation(proto::GroupContext::GroupOperateType type, qint64 groupId,
                                            qint64 operatorId, const QStringList &members, const QString *topic,
                                            const OperationSuccess &onSuccess, const OperationFailure &onFailure)
{
    QList<qint64> ids;
    if (!readMembers(members, &ids)) {
        if (onFailure)
            onFailure(refusedBeforeSending());
        return;
    }
    proto::GroupContext context = operationOn(type, groupId, operatorId);
    addMemberContacts(&context, ids);
    const bool waits = topic != nullptr;
    if (waits) {
        context.set_topic(topic->toStdString());
        context.set_othergroup_type(2);
    }
    const GroupControlMessages messages = controlMessages();
    sendResultOperation(
        groupId, context,
        [this, messages, waits](const proto::GroupContext &reply) {
            // The tip is made before the members are stored, so it still meets the store as it
            // was. A waiting invitation goes on to onMembersInvited, which changes nothing when
            // the reply's othergroup_type is not 0 and the group's invite mode is not 2.
            messages.inviteTip(reply, waits);
            if (waits)
                onMembersInvited(reply);
            else
                onMembersAdded(reply);
        },
        onSuccess, onFailure);
}

void ChatGroupService::addGroupMembers(qint64 groupId, qint64 operatorId, const QStringList &members,
                                       const OperationSuccess &onSuccess, const OperationFailure &onFailure)
{
    sendMemberInvitation(proto::GroupContext::GROUP_ADD_MEMBERS, groupId, operatorId, members, nullptr, onSuccess,
                         onFailure);
}

void ChatGroupService::inviteGroupMembers(qint64 groupId, qint64 operatorId, const QStringList &members,
                                          const OperationSuccess &onSuccess, const OperationFailure &onFailure)
{
    // Sends GROUP_ADD_MEMBERS and not GROUP_INVITE; only the variant with confirmation uses that
    // type.
    addGroupMembers(groupId, operatorId, members, onSuccess, onFailure);
}

void ChatGroupService::inviteGroupMembersByConfirm(qint64 groupId, qint64 operatorId, const QStringList &members,
                                                   const QString &topic, const OperationSuccess &onSuccess,
                                                   const OperationFailure &onFailure)
{
    sendMemberInvitation(proto::GroupContext::GROUP_INVITE, groupId, operatorId, members, &topic, onSuccess,
                         onFailure);
}

void ChatGroupService::removeGroupMembers(qint64 groupId, qint64 operatorId, const QStringList &members,
                                          const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure)
{
    QList<qint64> ids;
    if (!readMembers(members, &ids)) {
        if (onFailure)
            onFailure();
        return;
    }
    proto::GroupContext context = operationOn(proto::GroupContext::GROUP_REMOVE_MEMBERS, groupId, operatorId);
    addMemberContacts(&context, ids);
    const GroupControlMessages messages = controlMessages();
    sendFlagOperation(
        context,
        [this, messages](const proto::GroupContext &reply) {
            // As with invitations, the tip comes before the change. onMembersRemoved then marks
            // the members as gone, or the whole group as left if the user is listed in the reply.
            messages.removedTip(reply);
            onMembersRemoved(reply);
        },
        onSuccess, onFailure);
}

proto::GroupContext ChatGroupService::updateOn(qint64 groupId, qint64 operatorId, quint32 updateType)
{
    // The stored configurations are copied into each update, so that a rename or a change of owner
    // sends them along unchanged. The caller then sets the one field that its update type is
    // about. The types sent here are ones that onGroupUpdate handles: 0 for the name, 4 for the
    // group configuration and 6 for the owner.
    VmGroupInfo stored;
    proto::GroupContext context = operationOn(proto::GroupContext::GROUP_UPDATE, groupId, operatorId, &stored);
    context.set_update_type(updateType);
    context.set_group_configuration(stored.groupConfiguration);
    context.set_member_configuration(stored.memberConfiguration);
    return context;
}

void ChatGroupService::sendUpdate(const proto::GroupContext &context, const UpdateTip &tip,
                                  const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure)
{
    const GroupControlMessages messages = controlMessages();
    sendFlagOperation(
        context,
        [this, messages, tip](const proto::GroupContext &reply) {
            // Applied first, so that the tip is made when the store already has the new value.
            // onGroupUpdate goes by the update_type of the reply; one it does not know changes
            // nothing, and the tip is made all the same.
            onGroupUpdate(reply);
            tip(messages, reply);
        },
        onSuccess, onFailure);
}

void ChatGroupService::updateGroupConfiguration(qint64 groupId, qint64 operatorId, quint64 oldConfiguration,
                                                quint64 newConfiguration, const OperationSuccess &onSuccess,
                                                const OperationFlagFailure &onFailure)
{
    proto::GroupContext context = updateOn(groupId, operatorId, 4);
    context.set_group_configuration(newConfiguration);
    // The old value has to come from the caller, because onGroupUpdate has overwritten the stored
    // one by the time the tip is made.
    sendUpdate(
        context,
        [oldConfiguration](const GroupControlMessages &messages, const proto::GroupContext &reply) {
            messages.configurationTip(reply, qint64(oldConfiguration));
        },
        onSuccess, onFailure);
}

void ChatGroupService::changeGroupName(qint64 groupId, qint64 operatorId, const QString &name,
                                       const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure)
{
    proto::GroupContext context = updateOn(groupId, operatorId, 0);
    context.set_name(name.toStdString());
    sendUpdate(
        context,
        [](const GroupControlMessages &messages, const proto::GroupContext &reply) { messages.renamedTip(reply); },
        onSuccess, onFailure);
}

void ChatGroupService::changeGroupOwner(qint64 groupId, qint64 operatorId, qint64 newOwnerId,
                                        const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure)
{
    proto::GroupContext context = updateOn(groupId, operatorId, 6);
    context.set_owner_id(newOwnerId);
    sendUpdate(
        context,
        [](const GroupControlMessages &messages, const proto::GroupContext &reply) {
            messages.ownerChangedTip(reply);
        },
        onSuccess, onFailure);
}

void ChatGroupService::requestQuitGroup(qint64 groupId, qint64 userId, const OperationSuccess &onSuccess,
                                        const OperationFlagFailure &onFailure)
{
    proto::GroupContext context = operationOn(proto::GroupContext::GROUP_QUIT, groupId, userId);
    // The user is both the operator and the only listed member. onMemberQuit compares the operator
    // with the signed-in account, so a reply that names the user there drops the group just as a
    // push of the same operation would.
    addMemberContacts(&context, {userId});
    sendFlagOperation(
        context, [this](const proto::GroupContext &reply) { onMemberQuit(reply); }, onSuccess, onFailure);
}

void ChatGroupService::destroyGroup(qint64 groupId, qint64 operatorId, const OperationSuccess &onSuccess,
                                    const OperationFlagFailure &onFailure)
{
    sendFlagOperation(
        operationOn(proto::GroupContext::GROUP_DESTROY, groupId, operatorId),
        [this](const proto::GroupContext &reply) { onGroupDestroyed(reply); }, onSuccess, onFailure);
}

void ChatGroupService::checkEnterpriseGroupMembers(qint64 userId, const QStringList &members,
                                                   const std::function<void(QJsonObject)> &onSuccess,
                                                   const std::function<void()> &onFailure)
{
    // User 5 with members 7 and 9 posts ["5","7","9"]: the ids go out as strings, with the user
    // first. The members are sent as given, without the conversion that readMembers makes.
    QJsonArray accounts{QString::number(userId)};
    for (const QString &member : members)
        accounts.append(member);
    HttpRequest request(ServerInfo::instance().imUrl(), ApiEnterpriseCheck);
    request.worker->enableRetry(kCheckRetries, kCheckRetryIntervalMs);
    request.send(
        HttpPayload(HttpPayload::Json, QJsonDocument(accounts).toJson(QJsonDocument::Compact)),
        [onSuccess](const HttpApiResult &result) {
            const QJsonObject answer = result.payload.toJsonObject();
            if (onSuccess)
                onSuccess(answer);
        },
        [onFailure](const HttpApiResult &) {
            if (onFailure)
                onFailure();
        },
        nullptr, httpPostMethod);
}

void ChatGroupService::onGroupControl(const proto::GroupContext &context)
{
    using Handler = void (ChatGroupService::*)(const proto::GroupContext &);
    // Maps an operation type to its log text and handler. The handlers are also called with the
    // answers to the user's own operations, so a change to one affects both paths. A new operation
    // type needs a row here, or its pushes are logged and dropped.
    struct Route {
        proto::GroupContext::GroupOperateType type;
        const char *line;
        Handler handler;
    };
    static const Route routes[] = {
        {proto::GroupContext::GROUP_CREATE, "create group ", &ChatGroupService::onGroupCreated},
        {proto::GroupContext::GROUP_ADD_MEMBERS, "add group ", &ChatGroupService::onMembersAdded},
        {proto::GroupContext::GROUP_REMOVE_MEMBERS, "delete group member ", &ChatGroupService::onMembersRemoved},
        {proto::GroupContext::GROUP_UPDATE, "update group ", &ChatGroupService::onGroupUpdate},
        {proto::GroupContext::GROUP_QUIT, "quit group member ", &ChatGroupService::onMemberQuit},
        {proto::GroupContext::GROUP_INVITE, "invite group ", &ChatGroupService::onMembersInvited},
        {proto::GroupContext::GROUP_DESTROY, "destory group ", &ChatGroupService::onGroupDestroyed},
    };
    for (const Route &route : routes) {
        if (route.type == context.operate_type()) {
            qDebug() << route.line;
            (this->*route.handler)(context);
            return;
        }
    }
    qDebug() << "unknow group operate , type:" << context.operate_type();
}

bool ChatGroupService::listsUser(const proto::GroupContext &context) const
{
    const int64_t user = m_account.load();
    for (const proto::Contact &member : context.members()) {
        if (member.account_id() == user)
            return true;
    }
    return false;
}

void ChatGroupService::onGroupCreated(const proto::GroupContext &context)
{
    // Stored before the signal, so that a receiver of joinGroup finds the group.
    m_db.storeGroup(context);
    importPushedGroupKey(context);
    emit joinGroup(context.group_id());
}

void ChatGroupService::onMembersAdded(const proto::GroupContext &context)
{
    // Being listed matters only while the group is not active here: then the user is the one who
    // was added, and the whole group has to be fetched. If the group is active already, the
    // message is a plain change of members.
    if (listsUser(context) && !m_db.isGroupActive(context.group_id())) {
        joinByPush(context);
        return;
    }
    m_db.storeGroupMembers(context);
    importPushedGroupKey(context);
    emit groupUpdated(context.group_id());
    emit groupMemberUpdated(context.group_id());
}

void ChatGroupService::onMembersInvited(const proto::GroupContext &context)
{
    // Two cases pass the test below: mode 2, whatever othergroup_type says, and othergroup_type 0,
    // whatever the mode. With mode 1 and othergroup_type 2, for example, nothing is stored and no
    // signal is sent.
    const qint64 id = context.group_id();
    // Modes 0 and 1: the owner confirms, and an invitation still waiting changes nothing.
    if (m_db.inviteMode(id) != 2 && context.othergroup_type() != 0)
        return;
    if (m_db.isGroupActive(id))
        onMembersAdded(context);
    else
        joinByPush(context);
}

void ChatGroupService::joinByPush(const proto::GroupContext &context)
{
    const qint64 id = context.group_id();
    // The group is stored and announced with what the message carries, before the fetch goes out.
    // groupMemberUpdated follows once the fetched data is stored.
    onGroupCreated(context);
    // Fetched even when listed or fetched earlier in this sign-in, since it changed since.
    {
        // fetchGroup takes this lock itself, so the block has to end before it is called.
        QMutexLocker lock(&m_fetchedLock);
        m_fetchedGroups.remove(id);
    }
    fetchGroup(id, [this, id] { emit groupMemberUpdated(id); }, nullptr);
}

void ChatGroupService::onMembersRemoved(const proto::GroupContext &context)
{
    const qint64 id = context.group_id();
    // When the user is among the removed, the group gets status 1 and leftGroup is the only
    // signal. Otherwise just the listed members are marked, and the group stays active.
    if (listsUser(context)) {
        m_db.setGroupStatus(id, 1);
        emit leftGroup(id);
        return;
    }
    markMembersGone(context);
}

void ChatGroupService::markMembersGone(const proto::GroupContext &context)
{
    m_db.setMembersStatus(context, 1);
    emit groupUpdated(context.group_id());
    emit groupMemberUpdated(context.group_id());
}

void ChatGroupService::dropGroup(qint64 groupId)
{
    // Deletes the group, where a removal by others only sets its status to 1. This is the course
    // for a user who quit or who, as the owner, destroyed the group; receivers get quitGroup then
    // and not leftGroup.
    m_db.deleteGroup(groupId);
    emit quitGroup(groupId);
}

void ChatGroupService::onGroupUpdate(const proto::GroupContext &context)
{
    const qint64 id = context.group_id();
    // The update type picks the one field that is taken from context; the others are ignored. The
    // signals differ as well: a rename sends groupNameUpdated and groupUpdated, a new
    // configuration groupManageUpdated, and remark names or a new owner groupMemberUpdated.
    switch (context.update_type()) {
    case 0:
        m_db.renameGroup(id, QString::fromStdString(context.name()));
        emit groupNameUpdated(id);
        emit groupUpdated(id);
        return;
    case 4:
        m_db.setGroupConfiguration(id, qint64(context.group_configuration()));
        emit groupManageUpdated(id);
        return;
    case 5:
        m_db.updateMemberRemarkNames(context);
        emit groupMemberUpdated(id);
        return;
    case 6:
        m_db.setGroupOwner(id, context.owner_id());
        emit groupMemberUpdated(id);
        return;
    default:
        qCDebug(sensitiveCategory) << "no support group message update "
                                   << "updatetype:" << context.update_type();
    }
}

void ChatGroupService::onMemberQuit(const proto::GroupContext &context)
{
    const qint64 id = context.group_id();
    // The operator is the one who quit. If that is the signed-in account the group is deleted,
    // otherwise the members listed in the message are marked as gone.
    if (context.operator_contact().account_id() == m_account.load()) {
        dropGroup(id);
        return;
    }
    markMembersGone(context);
}

void ChatGroupService::onGroupDestroyed(const proto::GroupContext &context)
{
    const qint64 id = context.group_id();
    // The push's owner decides, not the stored one.
    if (context.owner_id() == m_account.load()) {
        dropGroup(id);
        return;
    }
    m_db.setGroupStatus(id, 1);
    emit leftGroup(id);
    emit groupMemberUpdated(id);
}

void ChatGroupService::onInvitedGroup(int64_t groupId)
{
    // joinGroup is sent only once the group is stored, so a receiver can read it at once. If the
    // group is already marked as fetched in this sign-in, there is no request and no signal.
    fetchGroup(groupId, [this, groupId] { emit joinGroup(groupId); }, nullptr);
}

void ChatGroupService::onMemberJoinGroup(int64_t groupId, int64_t memberId)
{
    m_db.relationTable().addRelation(groupId, memberId);
}

void ChatGroupService::onGroupNameChanged(int64_t groupId, QString name)
{
    m_db.renameGroup(groupId, name);
    emit groupUpdated(groupId);
}

void ChatGroupService::onGroupOwnerChanged(int64_t groupId, int64_t owner)
{
    qDebug() << "onGroupOwnerChanged";
    m_db.setGroupOwner(groupId, owner);
}

VmGroupInfo ChatGroupService::groupInfoOf(const QSqlQuery &row)
{
    // The indexes follow kGroupColumns, so a change to the columns there needs the same change
    // here. The owner is read from the column manage.
    VmGroupInfo info;
    info.id = row.value(0).toLongLong();
    info.groupType = row.value(1).toInt();
    info.owner = row.value(2).toLongLong();
    info.enterpriseId = row.value(3).toLongLong();
    info.sectionId = row.value(4).toLongLong();
    info.name = row.value(5).toString();
    // The database integer is signed: a stored -1 reads as 18446744073709551615 here, and as
    // 4294967295 in the 32-bit member configuration.
    info.groupConfiguration = quint64(row.value(6).toLongLong());
    info.memberConfiguration = quint32(row.value(7).toLongLong());
    // Not a plain read: for a group without a name this runs further queries, for up to 10 members
    // and their names, while the caller's query is still open. The name made up here is not
    // stored.
    if (info.name.isEmpty())
        info.name = defaultGroupName(info.id);
    return info;
}

VmGroupInfo ChatGroupService::groupInfo(qint64 groupId)
{
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT %1 FROM group_info WHERE id=:id").arg(kGroupColumns));
    query.bindValue(QStringLiteral(":id"), groupId);
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next()) {
        // With no row, or after a failing statement, the caller gets the id it asked for and
        // default values elsewhere; no default name is made up in this case.
        VmGroupInfo missing;
        missing.id = groupId;
        return missing;
    }
    return groupInfoOf(query);
}

QList<VmGroupInfo> ChatGroupService::activeGroups()
{
    QList<VmGroupInfo> groups;
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    // Status 0 marks a group the user is in; being removed from it sets 1.
    query.prepare(QStringLiteral("SELECT %1 FROM group_info WHERE status=0").arg(kGroupColumns));
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return groups;
    while (query.next())
        groups.append(groupInfoOf(query));
    return groups;
}

int ChatGroupService::activeGroupCount()
{
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT count(*) FROM group_info WHERE status=0"));
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return 0;
    return query.value(0).toInt();
}

QString ChatGroupService::groupName(qint64 groupId)
{
    return m_db.groupName(groupId);
}

int ChatGroupService::groupType(qint64 groupId)
{
    return m_db.groupType(groupId);
}

bool ChatGroupService::isGroupActive(qint64 groupId)
{
    return m_db.isGroupActive(groupId);
}

quint64 ChatGroupService::groupConfiguration(qint64 groupId)
{
    return m_db.groupConfiguration(groupId);
}

int ChatGroupService::groupInviteMode(qint64 groupId)
{
    return m_db.inviteMode(groupId);
}

bool ChatGroupService::isOwnerOnlyRename(qint64 groupId)
{
    return m_db.isOwnerOnlyRename(groupId);
}

bool ChatGroupService::memberConfiguration(qint64 groupId)
{
    return m_db.memberConfiguration(groupId);
}

int ChatGroupService::memberCount(qint64 groupId)
{
    // The active relations are counted first, and the member_count column is used only when there
    // are none: no active relations and a member_count of 12 give 12. The result is 0 when the
    // group has no row either.
    const int current = m_db.relationTable().activeMemberCount(groupId);
    if (current > 0)
        return current;
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT member_count FROM group_info WHERE id=:id"));
    query.bindValue(QStringLiteral(":id"), groupId);
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return 0;
    return query.value(0).toInt();
}

QString ChatGroupService::memberRemarkName(qint64 groupId, qint64 accountId)
{
    return m_db.memberRemarkName(groupId, accountId);
}

VmGroupMemberInfo ChatGroupService::memberInfo(qint64 groupId, qint64 accountId)
{
    VmGroupMemberInfo member;
    // Set before the query, so that a member without a member_info row still comes back with its
    // id.
    member.accountId = accountId;
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT name, real_name, remark_name, avatar_id FROM member_info "
                                 "WHERE group_id=:group_id AND account_id=:account_id"));
    query.bindValue(QStringLiteral(":group_id"), groupId);
    query.bindValue(QStringLiteral(":account_id"), accountId);
    if (!DBBase::execQuery(query, __FILE__, __LINE__) || !query.next())
        return member;
    member.name = query.value(0).toString();
    member.realName = query.value(1).toString();
    member.remarkName = query.value(2).toString();
    // Stored as a signed integer but given as unsigned text: a stored -1 becomes
    // "18446744073709551615".
    member.avatarId = QString::number(quint64(query.value(3).toLongLong()));
    return member;
}

QList<VmGroupMemberInfo> ChatGroupService::currentMembers(qint64 groupId, int limit)
{
    QList<qint64> ids;
    {
        // The ids are collected first, and the query is gone at the end of this block, before
        // memberInfo runs a query of its own for each id. In SQLite a negative LIMIT means no
        // limit, which is what storedGroupMembers uses -1 for. There is no ORDER BY, so which
        // members a small limit gives is up to the database.
        QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
        query.prepare(QStringLiteral("SELECT member_id FROM group_relation WHERE group_id=:group_id AND status=0 "
                                     "LIMIT :limit"));
        query.bindValue(QStringLiteral(":group_id"), groupId);
        query.bindValue(QStringLiteral(":limit"), limit);
        if (DBBase::execQuery(query, __FILE__, __LINE__)) {
            while (query.next())
                ids.append(query.value(0).toLongLong());
        }
    }
    QList<VmGroupMemberInfo> members;
    members.reserve(ids.size());
    for (const qint64 id : qAsConst(ids))
        members.append(memberInfo(groupId, id));
    return members;
}

QList<VmGroupMemberInfo> ChatGroupService::storedGroupMembers(qint64 groupId)
{
    return currentMembers(groupId, -1);
}

QList<VmGroupMemberInfo> ChatGroupService::groupMembers(qint64 groupId)
{
    const QList<VmGroupMemberInfo> members = storedGroupMembers(groupId);
    // An empty result starts a fetch and is still returned at once; groupMemberUpdated tells the
    // caller when to ask again. fetchGroup does nothing for a group already fetched in this
    // sign-in, so one that stays empty is not requested over and over.
    if (members.isEmpty())
        fetchGroup(groupId, [this, groupId] { emit groupMemberUpdated(groupId); }, nullptr);
    return members;
}

QList<VmGroupMemberInfo> ChatGroupService::leadingMembers(qint64 groupId)
{
    return currentMembers(groupId, kLeadingMembers);
}

QString ChatGroupService::defaultGroupName(qint64 groupId)
{
    // The names are joined with the ideographic comma (U+3001). They come from memberDisplayName
    // and so follow the user's own remarks: two accounts may see different default names for the
    // same group. A group without stored members gives an empty string.
    QStringList names;
    for (const VmGroupMemberInfo &member : leadingMembers(groupId))
        names.append(memberDisplayName(groupId, member.accountId, false));
    return names.join(QChar(0x3001));
}

QString ChatGroupService::memberDisplayName(qint64 groupId, qint64 memberId, bool nickFirst)
{
    // Members of a group whose type is not 0 are named from the enterprise's staff data, those of
    // type 0 by the rules of ordinaryMemberName. If that gives nothing, the name stored with the
    // member is used, and it may be empty too.
    const GroupTypeAndEnterprise type = m_db.groupTypeAndEnterprise(groupId);
    const QString name = type.groupType != 0 ? m_names.staffName(memberId, type.enterpriseId)
                                             : ordinaryMemberName(groupId, memberId, nickFirst);
    return name.isEmpty() ? m_db.memberTable().memberName(groupId, memberId) : name;
}

QString ChatGroupService::ordinaryMemberName(qint64 groupId, qint64 memberId, bool nickFirst)
{
    const auto accountRemark = [&] { return m_names.remarkName(memberId); };
    const auto groupRemark = [&] { return m_db.memberRemarkName(groupId, memberId); };
    const auto nick = [&] { return m_names.nickName(memberId); };
    const bool staff = m_names.isStaff(memberId);
    const bool isFriend = m_names.isFriend(memberId);
    // For someone who is not a friend, staff or not, the account remark is not asked for at all.
    // nickFirst matters only for a friend who is not staff: there it gives the nickname alone,
    // even an empty one, and leaves the fallback to memberDisplayName.
    if (staff && isFriend)
        return firstNonEmpty({accountRemark, groupRemark, nick});
    if (!isFriend)
        return firstNonEmpty({groupRemark, nick});
    if (nickFirst)
        return nick();
    // A cancelled account is not shown by its group remark.
    const auto liveGroupRemark = [&] { return m_names.isCancelled(memberId) ? QString() : groupRemark(); };
    return firstNonEmpty({accountRemark, liveGroupRemark, nick});
}

QString ChatGroupService::contactName(const proto::GroupContext &ctx, const proto::Contact &contact)
{
    const qint64 id = contact.account_id();
    // The group type comes from ctx and not from the store, so this also works for a group that is
    // not stored. The nickname sent with the contact is the last resort.
    const QString name =
        ctx.group_type() == 0 ? m_names.remarkName(id) : m_names.staffName(id, qint64(ctx.enterprise_id()));
    return name.isEmpty() ? QString::fromStdString(contact.nick_name()) : name;
}

QList<VmGroupMemberInfo> ChatGroupService::searchMembers(const QString &keyword, qint64 groupId)
{
    // A group whose type is not 0 is searched by real name, others by name and remark. The join
    // below keeps out members who are no longer active but still have a member_info row.
    const QStringList columns = m_db.groupTypeAndEnterprise(groupId).groupType != 0
        ? QStringList{"m.real_name", "m.real_name_full", "m.real_name_short"}
        : QStringList{"m.name", "m.name_short", "m.name_full", "m.remark_name", "m.remark_name_short",
                      "m.remark_name_full"};
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.prepare(QStringLiteral("SELECT m.account_id, m.name, m.real_name, m.remark_name FROM member_info m "
                                 "JOIN group_relation r ON r.group_id=m.group_id AND r.member_id=m.account_id "
                                 "WHERE m.group_id=:group_id AND r.status=0 AND ")
                  + likeAny(columns));
    query.bindValue(QStringLiteral(":group_id"), groupId);
    bindLikeAny(query, columns.size(), keyword);
    QList<VmGroupMemberInfo> members;
    if (!DBBase::execQuery(query, __FILE__, __LINE__))
        return members;
    while (query.next()) {
        VmGroupMemberInfo member;
        member.accountId = query.value(0).toLongLong();
        member.name = query.value(1).toString();
        member.realName = query.value(2).toString();
        member.remarkName = query.value(3).toString();
        members.append(member);
    }
    return members;
}

void ChatGroupService::searchGroups(const QString &keyword, SearchGroupsCallback callback)
{
    // The search runs on a pool thread and callback is called there too, with an empty list when
    // the statement fails. The keyword goes back with the groups, so a caller who has searched
    // again meanwhile can tell which search is being answered.
    QThreadPool::globalInstance()->start([this, keyword, callback] {
        const QStringList columns{"name", "name_short", "name_full"};
        QList<VmGroupInfo> groups;
        {
            // The query has a block of its own so that it is destroyed before m_db.close(): a Qt
            // database connection should not be closed under a live query.
            QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
            query.prepare(QStringLiteral("SELECT %1 FROM group_info WHERE status=0 AND ").arg(kGroupColumns)
                          + likeAny(columns));
            bindLikeAny(query, columns.size(), keyword);
            if (DBBase::execQuery(query, __FILE__, __LINE__)) {
                while (query.next())
                    groups.append(groupInfoOf(query));
            }
        }
        m_db.close();
        if (callback)
            callback(keyword, groups);
    });
}

void ChatGroupService::sortGroupMembers(qint64 groupId)
{
    // Goes through the signal so that the work is done on the service's thread; the sorted list
    // arrives later by memberSortFinish.
    emit groupMembersSort(groupId);
}

void ChatGroupService::onGroupMembersSort(int64_t groupId)
{
    qCDebug(sensitiveCategory) << "group memebers sort" << groupId;
    const qint64 owner = groupInfo(groupId).owner;
    QList<QPair<qint64, QString>> rows;
    {
        // The rows are read into a list before the naming starts, since memberDisplayName runs
        // queries of its own for each member.
        QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
        query.prepare(QStringLiteral("SELECT m.account_id, m.name FROM member_info m INNER JOIN group_relation r "
                                     "ON r.group_id=m.group_id AND r.member_id=m.account_id "
                                     "WHERE m.group_id=:group_id AND r.status=0"));
        query.bindValue(QStringLiteral(":group_id"), qint64(groupId));
        if (DBBase::execQuery(query, __FILE__, __LINE__)) {
            while (query.next())
                rows.append({query.value(0).toLongLong(), query.value(1).toString()});
        }
    }

    QList<VmGroupMemberInfo> owners;
    QList<VmGroupMemberInfo> letters;
    QList<VmGroupMemberInfo> others;
    for (const auto &row : qAsConst(rows)) {
        VmGroupMemberInfo member;
        member.accountId = row.first;
        member.name = memberDisplayName(groupId, row.first, false);
        if (member.name.isEmpty())
            member.name = row.second;
        QString initials;
        QString full;
        chinese2Pinyin::instance()->convert(member.name, initials, full);
        // The owner is picked out first, so that neither a letter nor # decides its place. For the
        // others the key is the first character of the initials in upper case if it is a letter; a
        // name whose initials are empty or begin with anything else goes under #.
        if (member.accountId == owner) {
            member.sortKey = QStringLiteral("owner");
            owners.append(member);
        } else if (!initials.isEmpty() && initials.at(0).isLetter()) {
            member.sortKey = initials.at(0).toUpper();
            letters.append(member);
        } else {
            member.sortKey = QStringLiteral("#");
            others.append(member);
        }
    }

    // Only letters is sorted, by the one-letter key; std::sort is not stable, so members under the
    // same letter come in no fixed order. Keys B, owner, # and A end up as owner, A, B, #, and
    // those under # keep the order of the query.
    QCollator collator{QLocale(QLocale::English, QLocale::AnyCountry)};
    std::sort(letters.begin(), letters.end(), [&collator](const VmGroupMemberInfo &a, const VmGroupMemberInfo &b) {
        return collator.compare(a.sortKey, b.sortKey) < 0;
    });
    for (const VmGroupMemberInfo &member : qAsConst(owners))
        letters.prepend(member);
    letters.append(others);
    emit memberSortFinish(groupId, letters);
}

} // namespace velmora
