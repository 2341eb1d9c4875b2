#include "GroupApi.h"

#include "ApiReply.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"

#include <QDebug>

namespace velmora {

namespace {

void sendGroupOperation(const QByteArray &body, const HttpResultCallback &adapter)
{
    HttpRequest request(ServerInfo::instance().imUrl(), ApiGroupOperate);
    request.put(HttpPayload(HttpPayload::Raw, body), adapter, adapter);
}

} // namespace

proto::GroupContext groupContextOfReply(const HttpPayload &payload)
{
    const auto signal = payload.toProto<proto::MessageSignal>();
    proto::MessageContent content;
    // A content that stops parsing part-way is still read as far as it went.
    content.ParseFromString(signal.content());
    return content.group_context();
}

void operateGroup(const QByteArray &body, OperateGroupCallback callback)
{
    sendGroupOperation(body, [callback](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to operate group";
            callback(result, proto::GroupContext());
            return;
        }
        callback(result, groupContextOfReply(result.payload));
    });
}

void operateGroup2(const QByteArray &body, OperateGroup2Callback callback)
{
    sendGroupOperation(body, [callback](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to operate group";
            callback(false, proto::GroupContext());
            return;
        }
        callback(true, groupContextOfReply(result.payload));
    });
}

} // namespace velmora
