/*
 * Keeps the app pages in a QTabWidget, where m_pages leads from an app key to its page and the
 * tab's "what's this" text leads from a tab back to the key. Indexes are looked up when needed and
 * not stored, since the user can drag tabs to other positions. A request to show an app goes
 * through activateOrOpenAppTab(), which opens a tab only for a key that m_pages lacks; closeTab()
 * removes both records again.
 */
#include "TabWidget.h"

#include "AppRecord.h"
#include "Channel.h"
#include "NavigationBar.h"
#include "WebView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QFrame>
#include <QTabBar>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The hover rule comes last, so it wins over the selected rule on the selected tab; on the other
// tabs the close button has no picture until the pointer is over it.
const char kStyleSheet[] =
    "QTabWidget::pane { border: none; }"
    "QTabWidget::tab-bar { left: 1px; }"
    "QTabBar::tab { width: 96px; height: 32px; border-top-left-radius: 8px; border-top-right-radius: 8px;"
    " background-color: #E0E0E0; }"
    "QTabBar::tab:selected { background-color: #FFFFFF; }"
    "QTabBar::close-button { image: none; }"
    "QTabBar::close-button:selected { image: url(:/images/close-tab.svg); }"
    "QTabBar::close-button:hover { image: url(:/images/close-tab-hover.svg); }";

} // namespace

TabWidget::TabWidget(WorkbenchUi *ui, QWidget *parent)
    : QTabWidget(parent)
    , m_ui(ui)
{
    setTabsClosable(true);
    setMovable(true);
    setElideMode(Qt::ElideRight);
    tabBar()->setContextMenuPolicy(Qt::NoContextMenu);
    tabBar()->setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    setStyleSheet(QString::fromLatin1(kStyleSheet));
    connect(this, &QTabWidget::tabCloseRequested, this, &TabWidget::closeTab);
}

QString TabWidget::appKey(const AppRecord &app)
{
    return app.key();
}

int TabWidget::indexOfApp(const QString &key) const
{
    // value() gives a null pointer for an unknown key, which becomes -1 below.
    QWidget *page = m_pages.value(key);
    return page ? indexOf(page) : -1;
}

WebView *TabWidget::webView(int index) const
{
    QWidget *page = widget(index);
    return page ? page->findChild<WebView *>() : nullptr;
}

bool TabWidget::activateOrOpenAppTab(const AppRecord &app)
{
    const QString key = appKey(app);
    if (!m_pages.contains(key))
        return openAppTab(app);
    const int index = indexOfApp(key);
    // The page is recorded but not among the tabs; no replacement is opened.
    if (index < 0) {
        qWarning() << "Fail to find tab" << app.name << "for app" << app.appId << "of enterprise" << app.enterpriseId;
        return false;
    }
    setCurrentIndex(index);
    // velmora knows the current grant: a withdrawal brings the dialog back.
    webView(index)->channel()->setAuthorized(app.authorized);
    return true;
}

// Does not look for an existing tab: a second page for the same app would take the first one's
// place in m_pages, which is why activateOrOpenAppTab() checks the key before calling this.
bool TabWidget::openAppTab(const AppRecord &app)
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("wb_tab_page"));
    page->setStyleSheet(QStringLiteral("#wb_tab_page {background-color: #FFFFFF}"));

    auto *bar = new NavigationBar(page);
    bar->setFixedHeight(31);
    auto *line = new QFrame(page);
    line->setObjectName(QStringLiteral("wb_tab_page_line"));
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("#wb_tab_page_line {color: #E5E5E5}"));
    auto *view = new WebView(m_ui, app, page);
    connect(bar, &NavigationBar::backRequested, view, &QWebEngineView::back);
    connect(bar, &NavigationBar::forwardRequested, view, &QWebEngineView::forward);
    connect(bar, &NavigationBar::refreshRequested, view, &QWebEngineView::reload);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(line);
    layout->addWidget(view);

    const QString key = appKey(app);
    const int index = addTab(page, app.name);
    setTabToolTip(index, app.name);
    // The key travels with the tab when it is moved, which lets closeTab() get from an index to
    // the m_pages entry.
    setTabWhatsThis(index, key);
    placeCloseButton(index);
    setCurrentIndex(index);
    m_pages.insert(key, page);
    return true;
}

void TabWidget::placeCloseButton(int index)
{
    // Null where the style puts close buttons on the left; nothing is adjusted then.
    QWidget *button = tabBar()->tabButton(index, QTabBar::RightSide);
    if (!button)
        return;
    button->move(button->pos() + QPoint(8, 4));
    button->resize(8, 8);
    button->setToolTip(tr("Close"));
}

void TabWidget::closeTab(int index)
{
    QWidget *page = widget(index);
    if (!page)
        return;
    // Read before removeTab(), which discards the tab's texts but does not delete the page.
    const QString key = tabWhatsThis(index);
    removeTab(index);
    m_pages.remove(key);
    // Later, not now: the close may come from inside this page's own request handling.
    page->deleteLater();
    if (count() == 0) {
        qDebug() << "No tab exist, quit app";
        QApplication::quit();
    }
}

} // namespace velmora
