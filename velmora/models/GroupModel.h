#pragma once
// The group screens' operations (context property "groupModel"): creating chat groups,
// changing their members, name and owner, leaving and dissolving them. Size limits are
// checked before the chat-group service is called: an ordinary group holds at most 500
// members and an enterprise group 1000, the creator included. Creation runs in two steps:
// createGroup asks the server whether all chosen members belong to one enterprise; if so
// the enterprise's description becomes `company` and createEnterGroupTips lets the screens
// offer an enterprise or an ordinary group, else an ordinary group is created at once.
//
// The operations of the picking window (creating a group, adding and inviting members)
// end in groupOperationFinished, so that the window closes only once the operation went
// through and otherwise keeps what was picked. A creation whose members share an
// enterprise ends only after the screens chose the kind of group.
//
// Threads: GUI thread. The service's callbacks run in "HTTP Control Thread": the enterprise
// check's answer and groupOperationFinished are handed to the GUI thread before they touch
// the model or the screens; the prompts go through AppSignals::prompt, whose receivers are
// queued.
// Failures reach the user as non-modal prompts titled "Notice": a size limit when the
// server's "code" names one, "Refused by the server" when the server answered with a
// failure status, else "Failed" (no answer, or a broken one); a group of unknown type is
// only logged.

#include "business/group/ChatGroupService.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <cstdint>

namespace velmora {

struct HttpApiResult;

class GroupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY createStateChanged)
    Q_PROPERTY(QVariantMap company READ company WRITE setCompany NOTIFY companyChange)
public:
    static constexpr int kNormalGroupLimit = 500;
    static constexpr int kEnterpriseGroupLimit = 1000;
    // The server's "code" when a limit would be exceeded.
    static constexpr int kEnterpriseLimitCode = 10200101;
    static constexpr int kNormalLimitCode = 10200102;

    explicit GroupModel(QObject *parent = nullptr);

    int state() const { return 0; }
    QVariantMap company() const { return m_company; }
    // Replaces the map when it differs; always announces companyChange.
    void setCompany(const QVariantMap &company);

    Q_INVOKABLE void leaveGroup(qint64 groupId);
    Q_INVOKABLE void destroyGroup(qint64 groupId);
    Q_INVOKABLE void addGroupMembers(qint64 groupId, const QStringList &members);
    Q_INVOKABLE void inviteGroupMembers(qint64 groupId, const QStringList &members);
    Q_INVOKABLE void inviteGroupMembersByConfirm(qint64 groupId, const QStringList &members, const QString &topic);
    Q_INVOKABLE void removeGroupMembers(qint64 groupId, const QStringList &members);
    Q_INVOKABLE void createGroup(const QString &name, const QStringList &members);
    Q_INVOKABLE void createGroupbyChat(const QString &name, const QStringList &members, const QString &dialogId);
    Q_INVOKABLE void changeGroupName(qint64 groupId, const QString &name);
    Q_INVOKABLE void changeGroupOwner(qint64 groupId, qint64 ownerId);
    Q_INVOKABLE void createNormalGroup(const QString &name, const QStringList &members);
    Q_INVOKABLE void createEnterGroup(const QString &name, const QStringList &members, qint64 entId);

signals:
    void createEnterGroupTips(QString name, QStringList members);
    void createStateChanged(int state);
    void companyChange();
    // The creation, addition or invitation the screens asked for went through (done) or
    // not; emitted in the GUI thread.
    void groupOperationFinished(bool done);

public slots:
    void onAppLogin(int64_t account);

private:
    // Whether members more may join the group; prompts the limit, or logs an unknown type.
    bool hasRoomFor(qint64 groupId, int added);
    // The prompt for a failed reply: the limit message of a listed code, else whether the
    // server refused or was not reached.
    static void promptByCode(const HttpApiResult &result, const QVector<int> &codes);
    // Emits groupOperationFinished of a model that still lives, in the GUI thread, from any
    // thread.
    static void finishLater(const QPointer<GroupModel> &model, bool done);
    // The callbacks of an operation the screens wait for: success logs the debug line and
    // finishes done; failure logs the warning, prompts by the codes and finishes not done.
    ChatGroupService::OperationSuccess finishOnSuccess(const char *debugLine);
    ChatGroupService::OperationFailure finishOnFailure(const char *warning, const QVector<int> &codes);
    static void prompt(const QString &text);
    static QString normalLimitText();
    static QString enterpriseLimitText();
    void onEnterpriseCheck(const QString &name, const QStringList &members, const QJsonObject &answer);
    // The ordinary-group creation of createNormalGroup, without the size check.
    void sendNormalGroup(const QString &name, const QStringList &members);

    qint64 m_account = -1;
    QVariantMap m_company;
};

} // namespace velmora
