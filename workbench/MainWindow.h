#pragma once
// The workbench window: frameless, with its own shadow, title bar and resize borders,
// holding the app tabs, opened centred on its screen. velmora finds it by its translated
// title. Its background is translucent only while the display can show that
// (WindowTranslucency); otherwise the shadow lies on an opaque margin.
//
// Moving and resizing go through the window system: a left press within 8 pixels of an
// edge starts QWindow::startSystemResize with that edge (not while maximised), and a
// left press that no child takes (the title area, the margins) starts startSystemMove.
// GUI thread only.

#include <QMainWindow>

class QVBoxLayout;

namespace velmora {

struct AppRecord;
class ShadowWidget;
class TabWidget;
class TitleBar;
class WorkbenchUi;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kShadowWidth = 4;
    static constexpr int kBorderWidth = 8;

    explicit MainWindow(WorkbenchUi *ui);

    // Brings the window to the front and opens or selects the app's tab.
    bool openApp(const AppRecord &app);
    // Closes the tab of the app with that key, if one is open.
    void closeApp(const QString &key);

    QSize sizeHint() const override;

    // The edges a left press at pos (window coordinates) resizes: none while maximised.
    Qt::Edges resizeEdgesAt(const QPoint &pos) const;
    // The same rule for a window of that size that is not maximised.
    static Qt::Edges borderEdges(const QPoint &pos, const QSize &size);

    TabWidget *tabWidget() const { return m_tabWidget; }
    TitleBar *titleBar() const { return m_titleBar; }
    QVBoxLayout *outerLayout() const { return m_outerLayout; }

protected:
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateMargins();
    // Centres the window on the available area of its screen, its top left corner on it.
    void centreOnScreen();
    // Press and hover over the border zones, seen on the native window before any widget.
    bool handleBorderEvent(QEvent *event);

    WorkbenchUi *m_ui;
    ShadowWidget *m_shadow;
    QVBoxLayout *m_outerLayout;
    TitleBar *m_titleBar;
    TabWidget *m_tabWidget;
    QWindow *m_filteredWindow = nullptr;
    Qt::Edges m_hoverEdges;
};

} // namespace velmora
