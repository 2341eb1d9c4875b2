/*
 * Gives every callback a working default, so a caller can invoke any of them without testing for
 * an empty std::function. The builder returns an empty QByteArray, and each tip just logs the
 * group id and operation.
 */
#include "business/group/GroupControlMessages.h"

#include <QDebug>

namespace velmora {

namespace {

void tipNotSaved(const proto::GroupContext &context)
{
    qDebug() << "Group tip not saved, group" << context.group_id() << "operation" << context.operate_type();
}

} // namespace

GroupControlMessages GroupControlMessages::none()
{
    GroupControlMessages messages;
    messages.buildControlMessage = [](qint64, const proto::GroupContext &) { return QByteArray(); };
    // The lambda drops the extra flag; fields of type Tip take tipNotSaved directly.
    messages.inviteTip = [](const proto::GroupContext &context, bool) { tipNotSaved(context); };
    messages.createdTip = tipNotSaved;
    messages.removedTip = tipNotSaved;
    messages.configurationTip = [](const proto::GroupContext &context, qint64) { tipNotSaved(context); };
    messages.renamedTip = tipNotSaved;
    messages.ownerChangedTip = tipNotSaved;
    return messages;
}

} // namespace velmora
