/*
 * Builds the JSON of the link. The two messages come out as compact text, where a line break
 * inside a value is escaped, so each stays on one line; requestData() stays an object, which
 * compares equal whatever the order of its keys.
 */
#include "ProxyMessages.h"

#include <QJsonDocument>

namespace velmora::test {

QByteArray openCommand(const QString &enterpriseId, const QString &appId, const QString &url, bool authorized,
                       const QString &icon)
{
    // The name is derived from the id: appId "7" gives "App 7".
    const QJsonObject data{{"enterpriseId", enterpriseId}, {"appId", appId}, {"name", "App " + appId},
                           {"icon", icon},                 {"url", url},     {"authorized", authorized}};
    return QJsonDocument(QJsonObject{{"command", "open"}, {"data", data}}).toJson(QJsonDocument::Compact);
}

QByteArray authResponse(int sequence, bool result, const QString &code)
{
    const QJsonObject data{{"result", result}, {"auth_code", code}};
    return QJsonDocument(QJsonObject{{"response", "auth"}, {"sequence", sequence}, {"data", data}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject requestData(const QString &appId, const QString &appKey, const QString &enterpriseId, bool confirmed)
{
    return {{"appId", appId}, {"app_key", appKey}, {"enterprise_id", enterpriseId}, {"confirmed", confirmed}};
}

} // namespace velmora::test
