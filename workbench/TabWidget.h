#pragma once
// The app tabs: at most one per app key (enterpriseId + "." + appId), each a navigation
// bar, a line and the app's web view. Closing the last tab quits the program.
// GUI thread only.

#include <QHash>
#include <QTabWidget>

namespace velmora {

struct AppRecord;
class WebView;
class WorkbenchUi;

class TabWidget : public QTabWidget {
    Q_OBJECT

public:
    TabWidget(WorkbenchUi *ui, QWidget *parent = nullptr);

    static QString appKey(const AppRecord &app);

    // Selects the app's tab, or opens a new one. Selecting does not reload the page; it
    // takes the app's authorisation from the command.
    bool activateOrOpenAppTab(const AppRecord &app);
    // Builds and selects a new tab; always true.
    bool openAppTab(const AppRecord &app);

    // Index of the app's tab, -1 when none is open.
    int indexOfApp(const QString &key) const;
    WebView *webView(int index) const;

public slots:
    void closeTab(int index);

private:
    void placeCloseButton(int index);

    WorkbenchUi *m_ui;
    QHash<QString, QWidget *> m_pages;
};

} // namespace velmora
