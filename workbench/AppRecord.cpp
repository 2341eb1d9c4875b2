#include "AppRecord.h"

#include <QJsonObject>
#include <QUrl>

namespace velmora {

namespace {

// The port a URL uses, its scheme's default when it names none; -1 for schemes
// without a network port.
int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return url.port(443);
    if (scheme == QLatin1String("http"))
        return url.port(80);
    return url.port();
}

} // namespace

AppRecord AppRecord::fromJson(const QJsonObject &data)
{
    AppRecord app;
    app.enterpriseId = data.value(QLatin1String("enterpriseId")).toString();
    app.appId = data.value(QLatin1String("appId")).toString();
    app.name = data.value(QLatin1String("name")).toString();
    app.icon = data.value(QLatin1String("icon")).toString();
    app.url = data.value(QLatin1String("url")).toString();
    app.authorized = data.value(QLatin1String("authorized")).toBool();
    return app;
}

QString AppRecord::key() const
{
    return enterpriseId + QLatin1Char('.') + appId;
}

bool AppRecord::servesOrigin(const QUrl &pageUrl) const
{
    const QUrl start(url);
    // Pages without a host (data:, about:, file:) have no origin an app could own.
    if (!start.isValid() || start.host().isEmpty() || !pageUrl.isValid())
        return false;
    return pageUrl.scheme() == start.scheme() && pageUrl.host() == start.host()
        && effectivePort(pageUrl) == effectivePort(start);
}

} // namespace velmora
