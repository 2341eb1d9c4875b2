#pragma once
// The chat-group service: the user's chat groups and their members, kept in the "group"
// database (GroupDB). At sign-in it fetches the group list, imports every group's key into
// the crypto library, brings the database in step with the list and then announces
// groupListUpdated, or groupListError when the list cannot be fetched. Later it fetches
// single groups on demand (each at most once per sign-in), answers the questions of the
// models and services about groups and members, sorts members for display and searches
// groups and members by name or pinyin. Nothing of the groups is kept in memory.
//
// Threads: the service lives in "Chat Group Service Thread", which it starts itself and
// stops at application exit; its slots run there. The list reply is read and stored in
// "HTTP Control Thread", where groupListUpdated / groupListError are emitted; a single
// group's reply is stored on a thread of the global pool, which emits groupUpdated and
// calls the caller's onSuccess. Group pushes (MessageSigSlots::groupControl) are applied
// directly in the thread that emits them, "Message Service Thread". The queries run in
// the caller's thread on its own database connection; searchGroups calls back on a pool
// thread; the member sort runs in the service thread and answers by memberSortFinish.
// The only lock guards the set of groups fetched since sign-in.
//
// Sign-ins: a list or group reply of an earlier sign-in, or one that arrives while nobody
// is signed in, is dropped and emits nothing.
//
// Failures: a list that cannot be fetched emits groupListError; a list body that does not
// parse is logged and leaves every stored group as it was, and groupListUpdated still
// follows so that the sign-in goes on. Database failures are logged below; writes that
// fail leave the stored groups as they were, and the queries then give their defaults.

#include "app/ServiceInstance.h"
#include "business/group/GroupDB.h"
#include "business/group/VmGroupInfo.h"
#include "business/group/VmGroupMemberInfo.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/HttpApiResult.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

class QSqlQuery;

namespace velmora {

class ChatGroupService : public QObject {
    Q_OBJECT
public:
    using SearchGroupsCallback = std::function<void(QString keyword, const QList<VmGroupInfo> &groups)>;

    static ChatGroupService *instance();
    // The shutdown hook: ends the service's thread and waits for it.
    void stop();

    // Fetches the group unless it was listed or fetched since sign-in; onSuccess (on a pool
    // thread) once it is stored, onFailure (in the HTTP thread) when the request fails. A
    // reply without the group calls neither.
    void fetchGroup(qint64 groupId, const std::function<void()> &onSuccess, const std::function<void()> &onFailure);
    // Deletes the group's row, member cards and relations.
    void deleteGroup(qint64 groupId);
    // Applies a group push or the server's answer to a group operation.
    void onGroupControl(const proto::GroupContext &context);

    // The group's summary; groupType -1 when it is not stored. An empty name is replaced
    // by defaultGroupName.
    VmGroupInfo groupInfo(qint64 groupId);
    QList<VmGroupInfo> activeGroups();
    int activeGroupCount();
    // The stored name, empty when there is none.
    QString groupName(qint64 groupId);
    int groupType(qint64 groupId);
    bool isGroupActive(qint64 groupId);
    quint64 groupConfiguration(qint64 groupId);
    // 0, 1 or 2 (members add others directly); 2 for a group that is not stored.
    int groupInviteMode(qint64 groupId);
    bool isOwnerOnlyRename(qint64 groupId);
    bool memberConfiguration(qint64 groupId);
    // The current members, or the member count last listed when no member is stored.
    int memberCount(qint64 groupId);
    QString memberRemarkName(qint64 groupId, qint64 accountId);
    // The member's card; with no card only accountId is set.
    VmGroupMemberInfo memberInfo(qint64 groupId, qint64 accountId);
    // The current members in database order.
    QList<VmGroupMemberInfo> storedGroupMembers(qint64 groupId);
    // storedGroupMembers; when it is empty the group is fetched, and groupMemberUpdated
    // follows once it is stored.
    QList<VmGroupMemberInfo> groupMembers(qint64 groupId);
    // The first ten current members.
    QList<VmGroupMemberInfo> leadingMembers(qint64 groupId);
    // The display names of the first ten current members joined by "、".
    QString defaultGroupName(qint64 groupId);
    // How the member is shown in the group; nickFirst prefers a friend's nick name.
    QString memberDisplayName(qint64 groupId, qint64 memberId, bool nickFirst);
    // The name of a person in a push or reply of the group of ctx.
    QString contactName(const proto::GroupContext &ctx, const proto::Contact &contact);
    // Current members whose names or pinyin contain keyword literally.
    QList<VmGroupMemberInfo> searchMembers(const QString &keyword, qint64 groupId);
    // Returns at once; a pool thread calls back with the active groups whose name or its
    // pinyin contains keyword literally.
    void searchGroups(const QString &keyword, SearchGroupsCallback callback);
    // Sorts the current members in the service thread; memberSortFinish carries the result.
    void sortGroupMembers(qint64 groupId);

signals:
    void invitedGroup(int64_t groupId);
    void memberJoinGroup(int64_t groupId, int64_t memberId);
    void groupMemberUpdated(int64_t groupId);
    void groupManageUpdated(int64_t groupId);
    void getGroupMember();
    void groupListUpdated();
    void groupListError();
    void activeCreateGroup(int64_t groupId);
    void joinGroup(int64_t groupId);
    void leftGroup(int64_t groupId);
    void quitGroup(int64_t groupId);
    void groupUpdated(int64_t groupId);
    void groupNameUpdated(int64_t groupId);
    void createGroupJumped(int64_t groupId);
    void groupMembersSort(int64_t groupId);
    void memberSortFinish(int64_t groupId, QList<VmGroupMemberInfo> members);

public slots:
    void login(int64_t account);
    void logout();
    void onInvitedGroup(int64_t groupId);
    void onMemberJoinGroup(int64_t groupId, int64_t memberId);
    void onGroupNameChanged(int64_t groupId, QString name);
    void onGroupOwnerChanged(int64_t groupId, int64_t owner);
    void onGroupMembersSort(int64_t groupId);

private:
    friend class ChatGroupServiceTestAccess;

    // Where account and staff names come from; replaceable in tests.
    struct NameSources {
        std::function<bool(qint64)> isStaff;
        std::function<QString(qint64 accountId, qint64 enterpriseId)> staffName;
        std::function<bool(qint64)> isFriend;
        std::function<bool(qint64)> isCancelled;
        std::function<QString(qint64)> remarkName;
        std::function<QString(qint64)> nickName;
    };

    ChatGroupService();
    friend ChatGroupService *keptServiceInstance<ChatGroupService>();

    // Whether a reply of the sign-in of generation may still be applied; logs what is
    // dropped otherwise.
    bool acceptsReply(uint64_t generation, const char *what) const;
    void onGroupListReply(const HttpApiResult &result, uint64_t generation);
    void onGroupListFailure(const HttpApiResult &result, uint64_t generation);
    void onGroupReply(const HttpApiResult &result, qint64 groupId, uint64_t generation,
                      const std::function<void()> &onSuccess);
    // The changed groups of a login list; marks every listed group fetched and deactivates
    // the stored groups the list lacks.
    proto::GroupList syncGroupList(const proto::GroupList &list);
    void markFetched(qint64 groupId);
    VmGroupInfo groupInfoOf(const QSqlQuery &row);
    // The current members in database order, at most limit of them (-1: all).
    QList<VmGroupMemberInfo> currentMembers(qint64 groupId, int limit);
    QString ordinaryMemberName(qint64 groupId, qint64 memberId, bool nickFirst);

    GroupDB m_db;
    std::atomic<int64_t> m_account{-1};
    std::atomic<bool> m_loggedIn{false};
    QMutex m_fetchedLock;
    QSet<qint64> m_fetchedGroups;
    NameSources m_names;
    QThread m_thread;
};

} // namespace velmora
