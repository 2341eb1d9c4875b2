/*
 * Starts the desktop's handler for a url and announces by signal when none could be started.
 * openWebLink checks the url and passes it to openOnDesktop, which chooses the thread; both of its
 * paths end in openNow, the one place that emits failed.
 */
#include "DesktopOpen.h"

#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>

namespace velmora {

namespace {

bool openNow(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    qWarning() << "Fail to open url with the desktop handler";
    qCDebug(sensitiveCategory) << "Unopened url:" << url;
    emit DesktopOpen::instance()->failed(url);
    return false;
}

} // namespace

DesktopOpen *DesktopOpen::instance()
{
    static DesktopOpen announcer;
    return &announcer;
}

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool openOnDesktop(const QUrl &url)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        qWarning() << "No application to open a url with";
        return false;
    }
    if (QThread::currentThread() == app->thread())
        return openNow(url);
    // The url is captured by value because the caller's reference may be gone when the event loop
    // runs the call. openNow's result is dropped there, so only the signal tells of a failure.
    return QMetaObject::invokeMethod(app, [url] { openNow(url); }, Qt::QueuedConnection);
}

bool openWebLink(const QUrl &url)
{
    if (!isWebUrl(url)) {
        qWarning() << "Refuse to open a link that is not an http or https address";
        qCDebug(sensitiveCategory) << "Refused link:" << url;
        return false;
    }
    return openOnDesktop(url);
}

} // namespace velmora
