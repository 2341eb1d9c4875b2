/*
 * Wraps three account calls to the REST servers. Each checks its input where it can fail early,
 * builds an adapter that turns the HTTP result into the caller's callback type, and sends the
 * request to the IM or account server named by ServerInfo. The same adapter is passed for both
 * outcomes and tells them apart with isApiSuccess().
 */
#include "AccountApi.h"

#include "ApiReply.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"
#include "secure/AccountIdCipher.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {

SensitiveProfile profileFrom(const QJsonObject &object)
{
    // A field that is missing or not a JSON string becomes an empty string.
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    return SensitiveProfile{text("nickname"), text("firstName"), text("lastName"), text("headimgurl"),
                            text("mobile"),   text("sex"),       text("userId")};
}

// A reply that is no JSON object fills nothing; say so, without the body (personal data).
void warnUnlessObject(const HttpPayload &payload)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload.data, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return;
    qWarning() << "Sensitive profile reply is not a JSON object";
}

} // namespace

void fetchAccountStatus(qint64 accountId, AccountStatusCallback callback, const CipherSettings &settings)
{
    const QString encoded = encodeAccountId(accountId, settings);
    if (encoded.isEmpty()) {
        // Without the cipher the path would name no account; nothing is sent.
        qWarning() << "Fail to fetch account info: the account id cannot be enciphered";
        callback(false, proto::PBAccount());
        return;
    }
    const HttpResultCallback adapter = [callback](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to fetch account info";
            callback(false, proto::PBAccount());
            return;
        }
        // An HTTP success does not prove a readable body, so a failed parse is reported to the
        // callback as a failed call.
        const auto account = result.payload.toProto<proto::PBAccount>();
        if (!account) {
            qWarning() << "Account info reply cannot be read";
            callback(false, proto::PBAccount());
            return;
        }
        callback(true, *account);
    };
    HttpRequest request(ServerInfo::instance().imUrl(), ApiAccountStatus, encoded);
    request.get(adapter, adapter);
}

void fetchSensitiveProfile(SensitiveProfileCallback callback)
{
    const HttpResultCallback adapter = [callback](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to fetch sensitive profile";
            callback(result, SensitiveProfile());
            return;
        }
        // This only logs. The callback still receives the successful result, so a caller may see
        // success together with an empty profile.
        warnUnlessObject(result.payload);
        callback(result, profileFrom(result.payload.toJsonObject()));
    };
    HttpRequest request(ServerInfo::instance().accountUrl(), ApiUserInfo);
    request.get(adapter, adapter);
}

void uploadLog(quint64 fileId, UploadLogCallback callback)
{
    // Id 0 stands for no attachment, so the callback runs at once, before the function returns.
    if (fileId == 0) {
        qWarning() << "Invalid attachment ID" << fileId;
        callback(false);
        return;
    }
    const HttpResultCallback adapter = [callback, fileId](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to upload log with" << fileId;
            callback(false);
            return;
        }
        callback(true);
    };
    // Sent as a string because JSON numbers are commonly read as doubles, which are exact only up
    // to 2^53; 9007199254740993 would be rounded.
    const QJsonObject body{{QStringLiteral("fileId"), QString::number(fileId)}};
    HttpRequest request(ServerInfo::instance().imUrl(), ApiUploadLog);
    request.send(HttpPayload(body), adapter, adapter, nullptr, &httpPostMethod);
}

} // namespace velmora
