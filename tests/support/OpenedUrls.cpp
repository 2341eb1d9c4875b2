/*
 * Registers itself with QDesktopServices as the handler of each given scheme, so that opening such
 * a URL ends in open(), which records it instead of starting a program. The destructor unregisters
 * the same schemes.
 */
#include "OpenedUrls.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMutexLocker>
#include <QThread>

namespace velmora::test {

QStringList OpenedUrls::defaultSchemes()
{
    return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
            QStringLiteral("javascript"), QStringLiteral("data"), QStringLiteral("mailto")};
}

OpenedUrls::OpenedUrls(const QStringList &schemes) : m_schemes(schemes)
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

OpenedUrls::~OpenedUrls()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

QList<QUrl> OpenedUrls::urls() const
{
    QMutexLocker lock(&m_mutex);
    return m_urls;
}

bool OpenedUrls::allInGuiThread() const
{
    QMutexLocker lock(&m_mutex);
    return m_allInGuiThread;
}

void OpenedUrls::open(const QUrl &url)
{
    QMutexLocker lock(&m_mutex);
    m_urls.append(url);
    // Once false it stays false, so one call outside the application's thread decides the answer.
    // The application object must exist by then.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_allInGuiThread = false;
}

} // namespace velmora::test
