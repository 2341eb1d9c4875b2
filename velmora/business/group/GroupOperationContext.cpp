/*
 * Turns account ids given as text into numbers and fills the GroupContext records that group
 * operations carry. memberAccountIds checks and converts the texts, and its list has the form that
 * createGroupContext and addMemberContacts take. Nothing here sends or stores anything.
 */
#include "business/group/GroupOperationContext.h"

#include <limits>

namespace velmora {

namespace {

// Accepts ASCII digits only, so signs and spaces fail, while leading zeros pass: "007" gives 7.
// The largest qint64 has 19 digits, hence the length limit; nineteen nines still fit an unsigned
// 64-bit value and are refused by the range test.
bool isAccountId(const QString &text, qint64 *id)
{
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value == 0 || value > qulonglong(std::numeric_limits<qint64>::max()))
        return false;
    *id = qint64(value);
    return true;
}

} // namespace

// On failure ids already holds the members before the bad one, so use it only after true.
bool memberAccountIds(const QStringList &members, QList<qint64> *ids)
{
    ids->reserve(members.size());
    for (const QString &member : members) {
        qint64 id = 0;
        if (!isAccountId(member, &id))
            return false;
        ids->append(id);
    }
    return true;
}

void addMemberContacts(proto::GroupContext *context, const QList<qint64> &ids)
{
    for (const qint64 id : ids)
        context->add_members()->set_account_id(id);
}

proto::GroupContext createGroupContext(const QString &name, qint64 creatorId, const QList<qint64> &members,
                                       qint64 enterpriseId)
{
    proto::GroupContext context;
    context.set_operate_type(proto::GroupContext::GROUP_CREATE);
    context.set_name(name.toStdString());
    // The creator goes first in the member list; ids are added as given, without removing
    // duplicates.
    addMemberContacts(&context, QList<qint64>{creatorId} + members);
    context.set_owner_id(creatorId);
    // -1 means no enterprise: the type is 0 and enterprise_id stays unset.
    if (enterpriseId == -1) {
        context.set_group_type(0);
    } else {
        context.set_group_type(1);
        context.set_enterprise_id(quint64(enterpriseId));
    }
    context.set_group_configuration(0);
    context.set_member_configuration(1);
    return context;
}

// Leaves the member list empty; addMemberContacts can fill it for operations that name members.
proto::GroupContext groupOperationContext(proto::GroupContext::GroupOperateType type, qint64 groupId,
                                          const QString &storedName, const VmGroupInfo &stored, qint64 operatorId)
{
    proto::GroupContext context;
    context.set_group_id(groupId);
    context.set_operate_type(type);
    context.set_name(storedName.toStdString());
    context.mutable_operator_contact()->set_account_id(operatorId);
    context.set_owner_id(stored.owner);
    context.set_group_type(quint32(stored.groupType));
    context.set_enterprise_id(quint64(stored.enterpriseId));
    return context;
}

} // namespace velmora
