/*
 * Answers the engine's callbacks for one page; a request for a new window is met with a temporary
 * page, whose first non-empty URL is passed to load() here.
 */
#include "WebPage.h"

#include <QDebug>
#include <QWebEngineCertificateError>

namespace velmora {

WebPage::WebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::urlChanged, this, &WebPage::onUrlChanged);
}

void WebPage::onUrlChanged(const QUrl &url)
{
    qDebug() << "Url changed:" << url;
}

bool WebPage::certificateError(const QWebEngineCertificateError &error)
{
    qWarning().nospace() << "Certificate error " << error.error() << " at " << error.url() << ": "
                         << error.errorDescription();
    return false;
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                 const QStringList &acceptedMimeTypes)
{
    qDebug() << "Choose files:" << mode << oldFiles << acceptedMimeTypes;
    return {};
}

QWebEnginePage *WebPage::createWindow(WebWindowType)
{
    // A stand-in that only learns where the new window would go; this page goes there.
    auto *page = new QWebEnginePage(profile(), this);
    // The temporary page is this page's child, so one that never reports a URL is deleted with
    // this page at the latest.
    connect(page, &QWebEnginePage::urlChanged, this, &WebPage::onNewPageUrlChanged);
    return page;
}

void WebPage::onNewPageUrlChanged(const QUrl &url)
{
    auto *page = qobject_cast<QWebEnginePage *>(sender());
    if (!page || url.isEmpty())
        return;
    // Disconnected first, so that a further URL change there cannot start a second load; deleted
    // later because its own signal is still being delivered.
    disconnect(page, nullptr, this, nullptr);
    page->deleteLater();
    qDebug() << "New page url changed:" << url;
    load(url);
}

} // namespace velmora
