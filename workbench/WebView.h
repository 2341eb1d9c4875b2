#pragma once
// The web view of one tab: its own page on the shared profile, a web channel on that
// page and the bridge object "channel" for the tab's app. No context menu.
// GUI thread only.

#include <QWebEngineView>

namespace velmora {

struct AppRecord;
class Channel;
class WebPage;
class WorkbenchUi;

class WebView : public QWebEngineView {
    Q_OBJECT

public:
    WebView(WorkbenchUi *ui, const AppRecord &app, QWidget *parent = nullptr);

    Channel *channel() const { return m_channel; }
    WebPage *webPage() const { return m_page; }

private slots:
    void onLoadStarted();
    void onLoadFinished(bool ok);

private:
    WebPage *m_page;
    Channel *m_channel;
};

} // namespace velmora
