#pragma once
// What the group operations ask of the message engine: the request body of an operation (a
// plain group control message from the user to the group that carries the operation's
// GroupContext) and the tips that the user's own operations leave in the group's
// conversation. The chat-group library sits below the message engine, so start-up installs
// the engine's functions here (ChatGroupService::installControlMessages).
//
// Until the engine's functions are installed, standIn() serves: it builds the same body
// from the wire schema directly and saves no tips.
//
// Threads: the body is built in the thread that calls the operation; the tips are asked
// for in "HTTP Control Thread", where operation replies arrive. The functions must be
// callable from any thread. Failures are the installed functions' own to report.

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

    // The body built here for the account that account() names at the time; no tips.
    static GroupControlMessages standIn(std::function<qint64()> account);
};

} // namespace velmora
