/*
 * Decides whether a REST reply arrived and trims URLs for the log.
 */
#include "ApiReply.h"

#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QUrl>

namespace velmora {

bool isApiSuccess(const HttpApiResult &result)
{
    // A 302 without network error passes; callers that need a 2xx status check it themselves, as
    // uploadAttachment() does.
    return result.error == QNetworkReply::NoError && result.status != 0;
}

QString loggableUrl(const QString &url)
{
    return QUrl(url).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

void warnWithUrl(const char *text, const QString &url)
{
    qWarning() << text << loggableUrl(url);
    qCDebug(sensitiveCategory) << text << url;
}

} // namespace velmora
