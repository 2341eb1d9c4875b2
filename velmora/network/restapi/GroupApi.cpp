/*
 * Sends both group operations through one PUT and turns the reply into a GroupContext for the
 * caller. A single adapter is passed for both outcomes, so success and failure go through the same
 * test: isApiSuccess first, and only then groupContextOfReply on the payload. An empty optional
 * from either step leads to the failure branch, which hands over a default context. The callback
 * is copied into the adapter because it is needed after the function has returned.
 */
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

std::optional<proto::GroupContext> groupContextOfReply(const HttpPayload &payload)
{
    const auto signal = payload.toProto<proto::MessageSignal>();
    if (!signal)
        return std::nullopt;
    proto::MessageContent content;
    // A content that stops parsing part-way is still read as far as it went.
    content.ParseFromString(signal->content());
    return content.group_context();
}

void operateGroup(const QByteArray &body, OperateGroupCallback callback)
{
    sendGroupOperation(body, [callback](const HttpApiResult &result) {
        const auto context = isApiSuccess(result) ? groupContextOfReply(result.payload) : std::nullopt;
        if (context) {
            callback(result, *context);
            return;
        }
        qWarning() << "Fail to operate group";
        // An answer that cannot be read is a failed request, whatever its status said.
        HttpApiResult failed = result;
        // A successful status with an unreadable body arrives here as NoError, which a caller
        // checking the error would take for success. An error already set is kept.
        if (failed.error == QNetworkReply::NoError)
            failed.error = QNetworkReply::UnknownContentError;
        callback(failed, proto::GroupContext());
    });
}

void operateGroup2(const QByteArray &body, OperateGroup2Callback callback)
{
    sendGroupOperation(body, [callback](const HttpApiResult &result) {
        const auto context = isApiSuccess(result) ? groupContextOfReply(result.payload) : std::nullopt;
        if (!context) {
            qWarning() << "Fail to operate group";
            callback(false, proto::GroupContext());
            return;
        }
        callback(true, *context);
    });
}

} // namespace velmora
