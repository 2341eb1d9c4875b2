#pragma once
// What the group operations ask of the message engine: the request body of an operation (a
// plain group control message from the user to the group that carries the operation's
// GroupContext) and the tips that the user's own operations leave in the group's
// conversation. The chat-group library sits below the message engine, so start-up installs
// the engine's functions here (ChatGroupService::installControlMessages, with
// MessageComposer::groupControlMessages): the engine alone builds the body.
//
// Until they are installed, none() serves: it builds no body and saves no tips, and the
// service refuses an operation without a body before sending anything.
//
// Threads: the body is built in the thread that calls the operation; the tips are asked
// for in "HTTP Control Thread", where operation replies arrive. The functions must be
// callable from any thread. A builder reports failure by an empty body; tips report their
// own failures.

#include "business/proto/MessageSignal.pb.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>

namespace velmora {

struct GroupControlMessages {
    using Tip = std::function<void(const proto::GroupContext &context)>;

    // (group id, or -1 for a group being created; the operation) -> request body.
    std::function<QByteArray(qint64 groupId, const proto::GroupContext &context)> buildControlMessage;
    // Members added or invited; waitsForConfirmation when the owner still has to agree.
    std::function<void(const proto::GroupContext &context, bool waitsForConfirmation)> inviteTip;
    Tip createdTip;
    Tip removedTip;
    // The configuration before the change goes with the tip.
    std::function<void(const proto::GroupContext &context, qint64 oldConfiguration)> configurationTip;
    Tip renamedTip;
    Tip ownerChangedTip;

    // The functions held before the engine's are installed: no body, no tips.
    static GroupControlMessages none();
};

} // namespace velmora
