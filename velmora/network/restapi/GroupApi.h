#pragma once
// The group-operate call: every change to a chat group is one PUT of a serialised
// group-control MessageSignal; the reply's MessageSignal carries the resulting
// GroupContext in its content. operateGroup hands the whole HTTP result to its callback,
// operateGroup2 a success flag; a reply whose signal cannot be read is a failure (for
// operateGroup with the error UnknownContentError). Callable from any thread; callbacks run in the thread
// "HTTP Control Thread".

#include "business/proto/MessageSignal.pb.h"
#include "network/HttpApiResult.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace velmora {

using OperateGroupCallback = std::function<void(const HttpApiResult &, const proto::GroupContext &)>;
using OperateGroup2Callback = std::function<void(bool, const proto::GroupContext &)>;

void operateGroup(const QByteArray &body, OperateGroupCallback callback);
void operateGroup2(const QByteArray &body, OperateGroup2Callback callback);

// The GroupContext that a group-operate reply carries; the default one when it has none,
// none when the reply's signal does not parse (the operation then failed). A content that
// does not parse is used as far as it was read.
std::optional<proto::GroupContext> groupContextOfReply(const HttpPayload &payload);

} // namespace velmora
