#pragma once
// velmora's side of the workbench link, for tests: the commands and answers it writes,
// and the request data it expects to read.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace velmora::test {

// {"command": "open", "data": {...}} as one compact line (without its line break).
QByteArray openCommand(const QString &enterpriseId, const QString &appId, const QString &url, bool authorized,
                       const QString &icon = QString());
// {"response": "auth", "sequence": n, "data": {"result": ..., "auth_code": ...}}
QByteArray authResponse(int sequence, bool result, const QString &code);
// The "data" of an authorisation request.
QJsonObject requestData(const QString &appId, const QString &appKey, const QString &enterpriseId, bool confirmed);

} // namespace velmora::test
