/*
 * Ties the page, the bridge object and the web channel together, then loads the app's URL;
 * m_channel is built from m_page, so the page has to be initialised first.
 */
#include "WebView.h"

#include "AppRecord.h"
#include "Channel.h"
#include "WebPage.h"
#include "Workbench.h"
#include "WorkbenchUi.h"

#include <QDebug>
#include <QWebChannel>
#include <QWebEngineScript>

namespace velmora {

WebView::WebView(WorkbenchUi *ui, const AppRecord &app, QWidget *parent)
    : QWebEngineView(parent)
    , m_page(new WebPage(ui->workbench()->profile(), this))
    , m_channel(new Channel(ui->workbench(), app, m_page, this))
{
    connect(this, &QWebEngineView::loadStarted, this, &WebView::onLoadStarted);
    connect(this, &QWebEngineView::loadFinished, this, &WebView::onLoadFinished);

    auto *webChannel = new QWebChannel(m_page);
    webChannel->registerObject(QStringLiteral("channel"), m_channel);
    // Before load(), so that the transport is there when the first document's preload script runs,
    // and in the main world, where that script is put.
    m_page->setWebChannel(webChannel, QWebEngineScript::MainWorld);

    m_page->load(QUrl(app.url));
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void WebView::onLoadStarted()
{
    qDebug() << "Web view load started";
}

void WebView::onLoadFinished(bool ok)
{
    qDebug() << "Web view load finished" << ok;
}

} // namespace velmora
