#include "business/group/GroupControlMessages.h"

#include <QDebug>

#include <utility>

namespace velmora {

namespace {

QByteArray plainControlBody(qint64 account, qint64 groupId, const proto::GroupContext &context)
{
    proto::MessageContent content;
    *content.mutable_group_context() = context;
    proto::MessageSignal signal;
    signal.set_type(proto::MessageSignal::GROUP);
    signal.set_control_type(proto::MessageSignal::CONTROL);
    signal.set_control_content_type(1);
    signal.set_cipher_text_type(proto::MessageSignal::PLAIN);
    signal.set_cipher_text_version(0);
    signal.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    signal.set_source_id(account);
    signal.set_real_source_id(account);
    signal.set_target_id(groupId);
    signal.set_content(content.SerializeAsString());
    return QByteArray::fromStdString(signal.SerializeAsString());
}

void tipNotSaved(const proto::GroupContext &context)
{
    qDebug() << "Group tip not saved, group" << context.group_id() << "operation" << context.operate_type();
}

} // namespace

GroupControlMessages GroupControlMessages::standIn(std::function<qint64()> account)
{
    GroupControlMessages messages;
    messages.buildControlMessage = [account = std::move(account)](qint64 groupId, const proto::GroupContext &context) {
        return plainControlBody(account(), groupId, context);
    };
    messages.inviteTip = [](const proto::GroupContext &context, bool) { tipNotSaved(context); };
    messages.createdTip = tipNotSaved;
    messages.removedTip = tipNotSaved;
    messages.configurationTip = [](const proto::GroupContext &context, qint64) { tipNotSaved(context); };
    messages.renamedTip = tipNotSaved;
    messages.ownerChangedTip = tipNotSaved;
    return messages;
}

} // namespace velmora
