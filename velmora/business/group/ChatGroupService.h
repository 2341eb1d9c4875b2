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
// stops at application exit; its slots run there. The list reply is handed from "HTTP
// Control Thread" to the service thread, which reads and stores it (its keys imported
// meanwhile on a thread of the global pool) and emits groupListUpdated / groupListError, so
// that the other replies never wait for it; a single
// group's reply is stored on a thread of the global pool, which emits groupUpdated and
// calls the caller's onSuccess. Group pushes (MessageSigSlots::groupControl) are applied
// directly in the thread that emits them, "Message Service Thread". The queries run in
// the caller's thread on its own database connection; searchGroups calls back on a pool
// thread; the member sort runs in the service thread and answers by memberSortFinish.
// The only lock guards the set of groups fetched since sign-in.
//
// Group operations (createGroup ... destroyGroup) run in the caller's thread, normally the
// GUI thread: they read the stored group there, build the request body through the
// installed GroupControlMessages and PUT it to the group-operate API. The server's answer is
// applied in "HTTP Control Thread" by the same handlers that apply pushes, after or before
// the operation's tip as each operation says, and the caller's callbacks run there too.
// The handlers (onGroupCreated ... onGroupDestroyed) write through the calling thread's own
// database connection, every composite write in one transaction, and take no lock.
//
// Sign-ins: a list, group or operation reply of an earlier sign-in, or one that arrives
// while nobody is signed in, is dropped: it stores nothing, saves no tip, emits nothing and
// calls no callback. A sign-in that ended before the service thread took it asks for nothing.
//
// Failures: an operation whose member list holds a string that is not a decimal account id,
// or whose request body cannot be built (no message engine installed, or nobody signed in
// to it), sends nothing and calls its failure callback at once, in the caller's thread; a
// failed operation request calls the failure callback and changes nothing. A list that cannot be
// fetched emits groupListError; a list body that does not
// parse is logged and leaves every stored group as it was, and groupListUpdated still
// follows so that the sign-in goes on. Database failures are logged below; writes that
// fail leave the stored groups as they were, and the queries then give their defaults.

#include "app/ServiceInstance.h"
#include "business/group/GroupControlMessages.h"
#include "business/group/GroupDB.h"
#include "business/group/VmGroupInfo.h"
#include "business/group/VmGroupMemberInfo.h"
#include "business/proto/MessageSignal.pb.h"
#include "network/HttpApiResult.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>

class QSqlQuery;

namespace velmora {

class ChatGroupService : public QObject {
    Q_OBJECT
public:
    using SearchGroupsCallback = std::function<void(QString keyword, const QList<VmGroupInfo> &groups)>;

    using OperationSuccess = std::function<void()>;
    // Operations answered with the whole HTTP result get it on failure; the others nothing.
    using OperationFailure = std::function<void(const HttpApiResult &)>;
    using OperationFlagFailure = std::function<void()>;

    static ChatGroupService *instance();
    // The shutdown hook: ends the service's thread and waits for it.
    void stop();
    // Start-up hands over the message engine's body builder and tips; any thread.
    void installControlMessages(const GroupControlMessages &messages);

    // The user's group operations. Account and group ids are those of the server; members
    // are decimal account ids. enterpriseId -1 creates an ordinary group.
    void createGroup(const QString &name, qint64 creatorId, const QStringList &members, qint64 enterpriseId,
                     const OperationSuccess &onSuccess, const OperationFailure &onFailure);
    void addGroupMembers(qint64 groupId, qint64 operatorId, const QStringList &members,
                         const OperationSuccess &onSuccess, const OperationFailure &onFailure);
    // The same request and answer as addGroupMembers.
    void inviteGroupMembers(qint64 groupId, qint64 operatorId, const QStringList &members,
                            const OperationSuccess &onSuccess, const OperationFailure &onFailure);
    // An invitation that the owner may have to confirm.
    void inviteGroupMembersByConfirm(qint64 groupId, qint64 operatorId, const QStringList &members,
                                     const QString &topic, const OperationSuccess &onSuccess,
                                     const OperationFailure &onFailure);
    void removeGroupMembers(qint64 groupId, qint64 operatorId, const QStringList &members,
                            const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure);
    // The caller computes newConfiguration from oldConfiguration; the old one only goes to
    // the tip.
    void updateGroupConfiguration(qint64 groupId, qint64 operatorId, quint64 oldConfiguration,
                                  quint64 newConfiguration, const OperationSuccess &onSuccess,
                                  const OperationFlagFailure &onFailure);
    void changeGroupName(qint64 groupId, qint64 operatorId, const QString &name, const OperationSuccess &onSuccess,
                         const OperationFlagFailure &onFailure);
    void changeGroupOwner(qint64 groupId, qint64 operatorId, qint64 newOwnerId, const OperationSuccess &onSuccess,
                          const OperationFlagFailure &onFailure);
    void requestQuitGroup(qint64 groupId, qint64 userId, const OperationSuccess &onSuccess,
                          const OperationFlagFailure &onFailure);
    void destroyGroup(qint64 groupId, qint64 operatorId, const OperationSuccess &onSuccess,
                      const OperationFlagFailure &onFailure);
    // Asks the server to check the members planned for an enterprise group; onSuccess gets
    // the answer's JSON object (empty when it is not JSON), onFailure runs when the request
    // fails. Both in "HTTP Control Thread".
    void checkEnterpriseGroupMembers(qint64 userId, const QStringList &members,
                                     const std::function<void(QJsonObject)> &onSuccess,
                                     const std::function<void()> &onFailure);

    // Fetches the group unless it was listed or fetched since sign-in; onSuccess (on a pool
    // thread) once it is stored, onFailure (in the HTTP thread) when the request fails. A
    // reply without the group calls neither.
    void fetchGroup(qint64 groupId, const std::function<void()> &onSuccess, const std::function<void()> &onFailure);
    // Deletes the group's row, member cards and relations.
    void deleteGroup(qint64 groupId);
    // Applies a group push: hands it to the handler of its operate type.
    void onGroupControl(const proto::GroupContext &context);
    // The handlers of pushes and of the server's answers to the user's operations.
    // The user is in a new group: stores it whole and imports its key.
    void onGroupCreated(const proto::GroupContext &context);
    // Stores the added members; when the user is among them and the group is not active
    // here, the group is new to the user and is joined as by onMembersInvited.
    void onMembersAdded(const proto::GroupContext &context);
    // Applies the invitation unless it still waits for the owner.
    void onMembersInvited(const proto::GroupContext &context);
    void onMembersRemoved(const proto::GroupContext &context);
    void onGroupUpdate(const proto::GroupContext &context);
    void onMemberQuit(const proto::GroupContext &context);
    void onGroupDestroyed(const proto::GroupContext &context);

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
    void logout();
    void onInvitedGroup(int64_t groupId);
    void onMemberJoinGroup(int64_t groupId, int64_t memberId);
    void onGroupNameChanged(int64_t groupId, QString name);
    void onGroupOwnerChanged(int64_t groupId, int64_t owner);
    void onGroupMembersSort(int64_t groupId);

private:
    friend class ChatGroupServiceTestAccess;

    // The sign-in announced with generation.
    void login(int64_t account, uint64_t generation);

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
    // Parses and stores the login list, imports its keys and announces it.
    void applyGroupList(const HttpPayload &payload);
    void onGroupListFailure(const HttpApiResult &result, uint64_t generation);
    void onGroupReply(const HttpApiResult &result, qint64 groupId, uint64_t generation,
                      const std::function<void()> &onSuccess);
    // The positions in a login list of its changed groups; marks every listed group fetched
    // and deactivates the stored groups the list lacks.
    QVector<int> syncGroupList(const proto::GroupList &list);
    // Stores the groups of list at the positions changed, in one transaction.
    void storeChangedGroups(const proto::GroupList &list, const QVector<int> &changed);
    void markFetched(qint64 groupId);
    VmGroupInfo groupInfoOf(const QSqlQuery &row);
    // The current members in database order, at most limit of them (-1: all).
    QList<VmGroupMemberInfo> currentMembers(qint64 groupId, int limit);
    QString ordinaryMemberName(qint64 groupId, qint64 memberId, bool nickFirst);

    GroupControlMessages controlMessages() const;
    // The operation's request body; empty, with a warning, when none could be built.
    QByteArray operationBody(qint64 bodyGroupId, const proto::GroupContext &context) const;
    // The context of an operation on the stored group; stored, when given, receives what
    // is stored of it.
    proto::GroupContext operationOn(proto::GroupContext::GroupOperateType type, qint64 groupId, qint64 operatorId,
                                    VmGroupInfo *stored = nullptr);
    // An update of the stored group carrying its stored configuration words.
    proto::GroupContext updateOn(qint64 groupId, qint64 operatorId, quint32 updateType);
    using UpdateTip = std::function<void(const GroupControlMessages &, const proto::GroupContext &)>;
    // Sends an update; its answer is applied, then the tip saved.
    void sendUpdate(const proto::GroupContext &context, const UpdateTip &tip, const OperationSuccess &onSuccess,
                    const OperationFlagFailure &onFailure);
    // Sends the operation with operateGroup (result form); apply runs with the answer's
    // context before onSuccess.
    void sendResultOperation(qint64 bodyGroupId, const proto::GroupContext &context,
                             const std::function<void(const proto::GroupContext &)> &apply,
                             const OperationSuccess &onSuccess, const OperationFailure &onFailure);
    // The same with operateGroup2 (flag form).
    void sendFlagOperation(const proto::GroupContext &context,
                           const std::function<void(const proto::GroupContext &)> &apply,
                           const OperationSuccess &onSuccess, const OperationFlagFailure &onFailure);
    // add, invite and invite by confirmation: the stored group with the members added.
    void sendMemberInvitation(proto::GroupContext::GroupOperateType type, qint64 groupId, qint64 operatorId,
                              const QStringList &members, const QString *topic, const OperationSuccess &onSuccess,
                              const OperationFailure &onFailure);
    // Others left: their relations go to status 1, and the change is announced.
    void markMembersGone(const proto::GroupContext &context);
    // The user is out of the group for good: its rows go, quitGroup follows.
    void dropGroup(qint64 groupId);
    // The user's account is among the contacts of field 4.
    bool listsUser(const proto::GroupContext &context) const;
    // Others brought the user into a group not active here: it is stored from the push and
    // joined, then fetched whole, since a push lists only the members it concerns.
    void joinByPush(const proto::GroupContext &context);

    GroupDB m_db;
    std::atomic<int64_t> m_account{-1};
    std::atomic<bool> m_loggedIn{false};
    QMutex m_fetchedLock;
    QSet<qint64> m_fetchedGroups;
    NameSources m_names;
    mutable QMutex m_messagesLock;
    GroupControlMessages m_messages;
    QThread m_thread;
};

} // namespace velmora
