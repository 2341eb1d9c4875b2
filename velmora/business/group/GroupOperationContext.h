#pragma once
// The GroupContext that describes one group operation of the user, built from what the
// caller passes and what is stored of the group. Pure functions; any thread.
//
// Member lists arrive as strings; memberAccountIds refuses a list in which one string is
// not a decimal account id, so that no operation goes out naming a wrong account.

#include "business/group/VmGroupInfo.h"
#include "business/proto/MessageSignal.pb.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// The account ids of the strings, in order; false when one of them is not a positive
// decimal number that fits an account id (ids is then left incomplete).
bool memberAccountIds(const QStringList &members, QList<qint64> *ids);

// A new group: the creator first among the members and as owner, member configuration 1,
// configuration 0; an ordinary group (type 0, no enterprise) when enterpriseId is -1, else
// an enterprise group (type 1) of that enterprise.
proto::GroupContext createGroupContext(const QString &name, qint64 creatorId, const QList<qint64> &members,
                                       qint64 enterpriseId);

// An operation on a stored group: the group id, the operate type, the stored name, the
// operator and the stored owner, group type and enterprise id (whole).
proto::GroupContext groupOperationContext(proto::GroupContext::GroupOperateType type, qint64 groupId,
                                          const QString &storedName, const VmGroupInfo &stored, qint64 operatorId);

// Appends one contact per account id, with only the id set.
void addMemberContacts(proto::GroupContext *context, const QList<qint64> &ids);

} // namespace velmora
