/*
 * Sends group operations to the chat-group service, each with a pair of callbacks built by the
 * helpers here. Creating, adding and inviting first check the size locally, then report through
 * finishOnSuccess or finishOnFailure, which both end in finishLater; the other operations only
 * prompt when they fail. createGroup is the one entry with an extra round trip: its answer reaches
 * onEnterpriseCheck, which creates an ordinary group or leaves the choice to the screens.
 * m_account goes out with every change request, so onAppLogin must have come first.
 */
#include "models/GroupModel.h"

#include "app/AppSignals.h"
#include "business/group/ChatGroupService.h"
#include "network/HttpApiResult.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

namespace velmora {

namespace {

ChatGroupService *groups()
{
    return ChatGroupService::instance();
}

// A failure callback of the operations answered with a flag: a warning (when given) and
// the "Failed" prompt.
std::function<void()> failedPrompt(const char *warning)
{
    // Captures only the pointer, so the text must be a literal or live as long. tr is static, so
    // the prompt works without a model; nullptr means prompt without a log line.
    return [warning] {
        if (warning != nullptr)
            qWarning() << warning;
        AppSignals::instance()->prompt(GroupModel::tr("Notice"), GroupModel::tr("Failed"), false);
    };
}

std::function<void()> debugLine(const char *line)
{
    return [line] { qCDebug(sensitiveCategory) << line; };
}

std::function<void()> nothing()
{
    // A real callable that does nothing, because calling an empty std::function throws.
    return [] {};
}

} // namespace

GroupModel::GroupModel(QObject *parent) : QObject(parent)
{
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &GroupModel::onAppLogin);
}

void GroupModel::onAppLogin(int64_t account)
{
    m_account = account;
}

void GroupModel::setCompany(const QVariantMap &company)
{
    if (company != m_company)
        m_company = company;
    emit companyChange();
}

QString GroupModel::normalLimitText()
{
    return tr("exceeding the normal group size limit (500)");
}

QString GroupModel::enterpriseLimitText()
{
    return tr("exceeding internal group size limit (1000)");
}

void GroupModel::prompt(const QString &text)
{
    AppSignals::instance()->prompt(tr("Notice"), text, false);
}

void GroupModel::promptByCode(const HttpApiResult &result, const QVector<int> &codes)
{
    // A missing or non-numeric "code" reads as 0, which is in none of the lists passed here, so
    // the status decides. A listed 10200102 gives the 500 text; status 403 without a listed code
    // gives the refusal, and a status below 400 gives "Failed".
    const int code = result.payload.toJsonObject().value(QStringLiteral("code")).toInt();
    for (int listed : codes) {
        if (code != listed)
            continue;
        prompt(code == kEnterpriseLimitCode ? enterpriseLimitText() : normalLimitText());
        return;
    }
    // "Failed" reads as "cannot connect to the server": only for answers that never came or
    // came broken, not for the server's own no.
    prompt(result.status >= 400 ? tr("Refused by the server") : tr("Failed"));
}

void GroupModel::finishLater(const QPointer<GroupModel> &model, bool done)
{
    // Posted to the application object, not to the model, because the model may be gone by now and
    // must not be touched from a callback thread. Queuing also means that a refusal found at once,
    // as in addGroupMembers, is signalled only after the calling method has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, done] {
            // Checked at delivery, since the model can be destroyed while the call waits in the
            // queue.
            if (model)
                emit model->groupOperationFinished(done);
        },
        Qt::QueuedConnection);
}

ChatGroupService::OperationSuccess GroupModel::finishOnSuccess(const char *line)
{
    // The callback holds this guarded pointer instead of this; logging and finishLater, which is
    // static, need no living model.
    const QPointer<GroupModel> model(this);
    return [model, line] {
        qCDebug(sensitiveCategory) << line;
        finishLater(model, true);
    };
}

ChatGroupService::OperationFailure GroupModel::finishOnFailure(const char *warning, const QVector<int> &codes)
{
    const QPointer<GroupModel> model(this);
    return [model, warning, codes](const HttpApiResult &result) {
        qWarning() << warning;
        // The codes are captured by value, as the caller's list is a temporary that is gone when
        // the reply arrives. The prompt is issued before the finish is queued.
        promptByCode(result, codes);
        finishLater(model, false);
    };
}

bool GroupModel::hasRoomFor(qint64 groupId, int added)
{
    // Counts every name in the request as new. For type 0, 498 members plus 2 make 500 and pass;
    // plus 3 make 501 and are refused.
    const int total = groups()->memberCount(groupId) + added;
    const int type = groups()->groupType(groupId);
    switch (type) {
    case 0:
        if (total <= kNormalGroupLimit)
            return true;
        prompt(normalLimitText());
        return false;
    case 1:
        if (total <= kEnterpriseGroupLimit)
            return true;
        prompt(enterpriseLimitText());
        return false;
    case 2:
    case -1:
        // Refused with a log line only, so the user sees no prompt; the callers still report the
        // operation as not done.
        qWarning() << "unknow group type , type:" << type;
        return false;
    default:
        // Other types have no limit checked here; the server's answer decides.
        return true;
    }
}

void GroupModel::addGroupMembers(qint64 groupId, const QStringList &members)
{
    if (!hasRoomFor(groupId, members.size())) {
        // A local refusal ends the same way as a failed request, so the screens need to handle
        // just one signal.
        finishLater(this, false);
        return;
    }
    groups()->addGroupMembers(groupId, m_account, members, finishOnSuccess("addGroupMembers Success"),
                              finishOnFailure("addGroupMembers Failed", {kEnterpriseLimitCode, kNormalLimitCode}));
}

void GroupModel::inviteGroupMembers(qint64 groupId, const QStringList &members)
{
    if (!hasRoomFor(groupId, members.size())) {
        finishLater(this, false);
        return;
    }
    groups()->inviteGroupMembers(groupId, m_account, members, finishOnSuccess("invite GroupMembers Success"),
                                 finishOnFailure("invite GroupMembers Failed", {kEnterpriseLimitCode, kNormalLimitCode}));
}

void GroupModel::inviteGroupMembersByConfirm(qint64 groupId, const QStringList &members, const QString &topic)
{
    if (!hasRoomFor(groupId, members.size())) {
        finishLater(this, false);
        return;
    }
    groups()->inviteGroupMembersByConfirm(
        groupId, m_account, members, topic, finishOnSuccess("invite GroupMembers Success"),
        finishOnFailure("invite GroupMembers Failed", {kEnterpriseLimitCode, kNormalLimitCode}));
}

void GroupModel::removeGroupMembers(qint64 groupId, const QStringList &members)
{
    // Success is silent and groupOperationFinished is not emitted for removals, nor for leaving,
    // dissolving, renaming or a change of owner; a screen must not wait for it there.
    groups()->removeGroupMembers(groupId, m_account, members, nothing(), failedPrompt("removeGroupMembers Failed"));
}

void GroupModel::leaveGroup(qint64 groupId)
{
    groups()->requestQuitGroup(groupId, m_account, nothing(), failedPrompt("quitGroup Failed"));
}

void GroupModel::destroyGroup(qint64 groupId)
{
    groups()->destroyGroup(groupId, m_account, nothing(), failedPrompt("deleteGroup Failed"));
}

void GroupModel::changeGroupName(qint64 groupId, const QString &name)
{
    groups()->changeGroupName(groupId, m_account, name, debugLine("change group name success"),
                              failedPrompt(nullptr));
}

void GroupModel::changeGroupOwner(qint64 groupId, qint64 ownerId)
{
    groups()->changeGroupOwner(groupId, m_account, ownerId, debugLine("change group owner success"),
                               failedPrompt(nullptr));
}

void GroupModel::sendNormalGroup(const QString &name, const QStringList &members)
{
    // The -1 stands where createEnterGroup passes an enterprise id. Only the ordinary limit code
    // is listed, so any other code is prompted by status.
    groups()->createGroup(name, m_account, members, -1, finishOnSuccess("create normal group Success"),
                          finishOnFailure("create normal group Failed", {kNormalLimitCode}));
}

void GroupModel::createNormalGroup(const QString &name, const QStringList &members)
{
    // The added 1 is the creator, who is not expected in members: 499 picked make 500 and pass,
    // 500 make 501 and are refused.
    if (members.size() + 1 > kNormalGroupLimit) {
        prompt(normalLimitText());
        finishLater(this, false);
        return;
    }
    sendNormalGroup(name, members);
}

void GroupModel::createEnterGroup(const QString &name, const QStringList &members, qint64 entId)
{
    // Here 999 picked members pass with the creator, and 1000 are refused before any request is
    // sent.
    if (members.size() + 1 > kEnterpriseGroupLimit) {
        prompt(enterpriseLimitText());
        finishLater(this, false);
        return;
    }
    groups()->createGroup(name, m_account, members, entId, finishOnSuccess("create enter group Success"),
                          finishOnFailure("create enter group Failed", {kEnterpriseLimitCode}));
}

void GroupModel::createGroup(const QString &name, const QStringList &members)
{
    qCDebug(sensitiveCategory) << "create group members:" << members << "name:" << name;
    const QPointer<GroupModel> model(this);
    // No size check yet, because the limit depends on the kind of group, which is known only after
    // this answer; createNormalGroup and createEnterGroup check it. Name and members are copied
    // into the callbacks because the references end with this call.
    groups()->checkEnterpriseGroupMembers(
        m_account, members,
        [model, name, members](const QJsonObject &answer) {
            // The model is touched only in its own thread, and only while it lives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, name, members, answer] {
                    if (model)
                        model->onEnterpriseCheck(name, members, answer);
                },
                Qt::QueuedConnection);
        },
        [model] {
            // Builds the prompt callback and runs it on the spot. A failed check ends the
            // operation and does not fall back to an ordinary group.
            failedPrompt("check enterprise group members Failed")();
            finishLater(model, false);
        });
}

void GroupModel::createGroupbyChat(const QString &name, const QStringList &members, const QString &dialogId)
{
    // Appends to a copy, so the caller's list stays as it was; dialogId counts towards the limit
    // like a picked member.
    createGroup(name, QStringList(members) << dialogId);
}

void GroupModel::onEnterpriseCheck(const QString &name, const QStringList &members, const QJsonObject &answer)
{
    // An empty answer means no common enterprise, so the ordinary group is created without asking.
    if (answer.isEmpty()) {
        createNormalGroup(name, members);
        return;
    }
    qCDebug(sensitiveCategory) << "enterprise check:" << answer;
    qDebug() << "show create enter group dialog";
    // Must precede the signal, so that a receiver of createEnterGroupTips reads this answer's
    // company and not the previous one.
    setCompany(answer.toVariantMap());
    emit createEnterGroupTips(name, members);
}

} // namespace velmora
