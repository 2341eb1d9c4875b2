#include "business/group/ChatGroupService.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/db/DatabaseService.h"
#include "business/db/SqlText.h"
#include "business/message/MessageSigSlots.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/ServerInfo.h"
#include "secure/SecureService.h"
#include "util/base/SensitiveCategory.h"
#include "util/pinyin/chinese2Pinyin.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QStringList>
#include <QThreadPool>
#include <QVariant>

#include <algorithm>
#include <initializer_list>

namespace velmora {

namespace {

constexpr int kListRetries = 3;
constexpr int kListRetryIntervalMs = 3;
constexpr int kLeadingMembers = 10;

// The columns groupInfoOf reads, in its order.
const QString kGroupColumns = QStringLiteral(
    "id, group_type, manage, enterprise_id, section_id, name, group_configuration, member_configuration");

// A group-list body: an empty body is an empty list; false (logged) when it does not parse.
bool parseGroupList(const HttpPayload &payload, proto::GroupList *list)
{
    if (payload.data.isEmpty() || list->ParseFromArray(payload.data.constData(), payload.data.size()))
        return true;
    qWarning() << "Fail to parse data to protobuf object";
    return false;
}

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
    for (int i = 0; i < columns.size(); ++i)
        conditions.append(columns[i] + QStringLiteral(" LIKE :p%1").arg(i) + QLatin1String(kLikeEscape));
    return QLatin1Char('(') + conditions.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// Binds the pattern that finds keyword literally anywhere to every placeholder of likeAny.
void bindLikeAny(QSqlQuery &query, int columnCount, const QString &keyword)
{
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
    moveToThread(&m_thread);

    // Connected first, the database service has taken the account before login runs.
    DatabaseService::instance();
    connect(AppSignals::instance(), &AppSignals::accountLogin, this, &ChatGroupService::login);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &ChatGroupService::logout);
    connect(this, &ChatGroupService::invitedGroup, this, &ChatGroupService::onInvitedGroup);
    connect(this, &ChatGroupService::memberJoinGroup, this, &ChatGroupService::onMemberJoinGroup);
    connect(this, &ChatGroupService::groupMembersSort, this, &ChatGroupService::onGroupMembersSort);
    // Pushes are applied in the message thread, in the order it reads them.
    connect(
        MessageSigSlots::instance(), &MessageSigSlots::groupControl, this,
        [this](const proto::GroupContext &context) { onGroupControl(context); }, Qt::DirectConnection);
}

void ChatGroupService::stop()
{
    m_thread.quit();
    m_thread.wait();
}

bool ChatGroupService::acceptsReply(uint64_t generation, const char *what) const
{
    if (m_loggedIn.load() && SignInGeneration::isCurrent(generation))
        return true;
    qDebug() << what << "of an earlier sign-in dropped";
    return false;
}

void ChatGroupService::login(int64_t account)
{
    m_db.createTables();
    m_account = account;
    m_loggedIn = true;
    const uint64_t generation = SignInGeneration::current();
    HttpRequest request(ServerInfo::instance().imUrl(), ApiGroupsAll);
    request.worker->enableRetry(kListRetries, kListRetryIntervalMs);
    request.get([this, generation](const HttpApiResult &result) { onGroupListReply(result, generation); },
                [this, generation](const HttpApiResult &result) { onGroupListFailure(result, generation); });
}

void ChatGroupService::logout()
{
    m_loggedIn = false;
    m_account = 0;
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
    proto::GroupList list;
    if (!parseGroupList(result.payload, &list)) {
        // A garbled list says nothing about which groups the user left: keep them all.
        qWarning() << "Group list not applied; the stored groups stay as they are";
        emit groupListUpdated();
        return;
    }
    importGroupKeys(list);
    if (list.groups_size() == 0) {
        for (const qint64 id : m_db.activeGroupIds())
            m_db.setGroupStatus(id, 1);
    } else {
        const proto::GroupList changed = syncGroupList(list);
        if (changed.groups_size() > 0)
            m_db.storeGroups(changed);
    }
    emit groupListUpdated();
}

proto::GroupList ChatGroupService::syncGroupList(const proto::GroupList &list)
{
    proto::GroupList changed;
    QList<qint64> ids;
    ids.reserve(list.groups_size());
    for (const proto::GroupContext &group : list.groups()) {
        const qint64 id = group.group_id();
        // A group never stored, or one the user had left, is written whatever its time.
        const StoredGroupStamp stamp = m_db.groupTable().storedStamp(id);
        if (!stamp.stored || !stamp.active || stamp.timestamp < group.timestamp())
            *changed.add_groups() = group;
        markFetched(id);
        ids.append(id);
    }
    qCDebug(sensitiveCategory).noquote() << "sync group not in" << joinedIds(ids);
    m_db.deactivateGroupsNotIn(ids);
    return changed;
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
    proto::GroupList list;
    if (!parseGroupList(result.payload, &list) || list.groups_size() == 0)
        return;
    const bool stored = m_db.storeGroups(list);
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

void ChatGroupService::onGroupControl(const proto::GroupContext &context)
{
    qCDebug(sensitiveCategory) << "Group control of group" << context.group_id() << "type" << context.operate_type();
}

void ChatGroupService::onInvitedGroup(int64_t groupId)
{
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
    VmGroupInfo info;
    info.id = row.value(0).toLongLong();
    info.groupType = row.value(1).toInt();
    info.owner = row.value(2).toLongLong();
    info.enterpriseId = row.value(3).toLongLong();
    info.sectionId = row.value(4).toLongLong();
    info.name = row.value(5).toString();
    info.groupConfiguration = quint64(row.value(6).toLongLong());
    info.memberConfiguration = quint32(row.value(7).toLongLong());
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
    member.avatarId = QString::number(quint64(query.value(3).toLongLong()));
    return member;
}

QList<VmGroupMemberInfo> ChatGroupService::currentMembers(qint64 groupId, int limit)
{
    QList<qint64> ids;
    {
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
    QStringList names;
    for (const VmGroupMemberInfo &member : leadingMembers(groupId))
        names.append(memberDisplayName(groupId, member.accountId, false));
    return names.join(QChar(0x3001));
}

QString ChatGroupService::memberDisplayName(qint64 groupId, qint64 memberId, bool nickFirst)
{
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
    const QString name =
        ctx.group_type() == 0 ? m_names.remarkName(id) : m_names.staffName(id, qint64(ctx.enterprise_id()));
    return name.isEmpty() ? QString::fromStdString(contact.nick_name()) : name;
}

QList<VmGroupMemberInfo> ChatGroupService::searchMembers(const QString &keyword, qint64 groupId)
{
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
    QThreadPool::globalInstance()->start([this, keyword, callback] {
        const QStringList columns{"name", "name_short", "name_full"};
        QList<VmGroupInfo> groups;
        {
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
    emit groupMembersSort(groupId);
}

void ChatGroupService::onGroupMembersSort(int64_t groupId)
{
    qCDebug(sensitiveCategory) << "group memebers sort" << groupId;
    const qint64 owner = groupInfo(groupId).owner;
    QList<QPair<qint64, QString>> rows;
    {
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
