/*
 * Builds the IM server requests and converts their replies into the typed arguments of the
 * callbacks. Pulls, sends and acknowledgements go through sendRaw, which takes the HTTP method as
 * a parameter; the virtual group fetch makes its own GET. Each call passes one adapter for both
 * outcomes, so isApiSuccess alone separates them before a body is read. The adapters hold copies
 * of the callback and of the ids they log, and share no state.
 */
#include "MessageApi.h"

#include "ApiReply.h"
#include "network/ApiPaths.h"
#include "network/HttpPayload.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"

#include <QDebug>
#include <QJsonObject>

#include <cmath>

namespace velmora {

namespace {

// A JSON number as a 64-bit integer, truncated toward zero; anything that is no number,
// or lies outside the 64-bit range, gives 0.
qint64 truncatedInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // The upper bound is strict because 2^63 is one past the largest qint64, and converting a
    // double outside the range is undefined behaviour. The negated test also catches NaN, for
    // which both comparisons are false. For example, 1700000000123.9 gives 1700000000123, -2.7
    // gives -2 and 9.3e18 gives 0.
    if (!(number >= -kLimit && number < kLimit))
        return 0;
    return static_cast<qint64>(number);
}

void sendRaw(qint32 apiId, const QString &first, const QString &second, const QByteArray &body,
             const HttpResultCallback &adapter, HttpMethodFunctor method)
{
    HttpRequest request(ServerInfo::instance().imUrl(), apiId, first, second);
    request.send(HttpPayload(HttpPayload::Raw, body), adapter, adapter, nullptr, method);
}

} // namespace

MessageSendResponse messageSendResponseFrom(const QByteArray &body)
{
    const QJsonObject reply = HttpPayload(HttpPayload::Raw, body).toJsonObject();
    // A missing or non-object "map" becomes an empty object, so the lookups of time and workId
    // below need no check of their own.
    const QJsonObject map = reply.value(QLatin1String("map")).toObject();
    MessageSendResponse response;
    // toInt gives 0 for anything but a whole number in int range, so a missing result, the text
    // "1" and 1.5 all read the same as a reported 0.
    response.result = reply.value(QLatin1String("result")).toInt();
    response.message = reply.value(QLatin1String("message")).toString();
    response.time = truncatedInteger(map.value(QLatin1String("time")));
    response.workId = map.value(QLatin1String("workId")).toString();
    return response;
}

void pullMessages(qint64 readPointer, qint32 count, PullMessagesCallback callback)
{
    const HttpResultCallback adapter = [callback, readPointer](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to pull new messages from" << readPointer;
            callback(false, proto::MessageSignalList());
            return;
        }
        const auto page = result.payload.toProto<proto::MessageSignalList>();
        if (!page) {
            // The request itself succeeded here, so the separate warning tells an unreadable page
            // from a failed call; the callback sees the same false and empty list for both.
            qWarning() << "Pulled page from" << readPointer << "cannot be read";
            callback(false, proto::MessageSignalList());
            return;
        }
        callback(true, *page);
    };
    sendRaw(ApiPullMessages, QString::number(readPointer), QString::number(count), QByteArray(), adapter,
            &httpPostMethod);
    qDebug() << "Pull new message request sent";
}

void sendMessageRequest(qint32 apiId, qint64 targetId, const QByteArray &body, MessageSendCallback callback)
{
    const HttpResultCallback adapter = [callback, targetId](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to send message to target" << targetId;
            callback(false, MessageSendResponse());
            return;
        }
        // Success rests on the HTTP outcome alone: a body that is not JSON still gives true, with
        // a default response.
        callback(true, messageSendResponseFrom(result.payload.data));
    };
    sendRaw(apiId, QString::number(targetId), QString(), body, adapter, &httpPutMethod);
}

void sendMessageToPeer(qint64 peerId, const QByteArray &body, MessageSendCallback callback)
{
    sendMessageRequest(ApiSendMessage, peerId, body, std::move(callback));
}

void sendMessageToGroup(qint64 groupId, const QByteArray &body, MessageSendCallback callback)
{
    sendMessageRequest(ApiSendGroupMessage, groupId, body, std::move(callback));
}

void ackMessages(const QByteArray &body, AckMessagesCallback callback)
{
    const HttpResultCallback adapter = [callback](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to ack message";
            callback(false);
            return;
        }
        callback(true);
    };
    // An acknowledgement has no target id to pass, so both path arguments stay empty and the body
    // carries everything.
    sendRaw(ApiAckMessages, QString(), QString(), body, adapter, &httpPostMethod);
}

void fetchP2pGroup(qint64 peerId, P2pGroupCallback callback)
{
    const HttpResultCallback adapter = [callback, peerId](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to fetch virtual group for peer" << peerId;
            callback(false, proto::GKRes());
            return;
        }
        const auto reply = result.payload.toProto<proto::GKRes>();
        if (!reply) {
            qWarning() << "Virtual group reply for peer" << peerId << "cannot be read";
            callback(false, proto::GKRes());
            return;
        }
        // A readable reply can still report a refusal. It is then passed on with false, so the
        // caller can read its error code, whereas the two failures above give a default GKRes.
        // Callers must go by the flag, not by the reply's contents.
        const bool ok = reply->result().code() == proto::Result::RESULT_OK;
        if (!ok)
            qDebug() << "Fail to fetch virtual group for" << peerId << ":" << reply->result().error_code();
        callback(ok, *reply);
    };
    HttpRequest request(ServerInfo::instance().imUrl(), ApiCreateP2pGroup, QString::number(peerId));
    request.get(adapter, adapter);
}

} // namespace velmora
