/*
 * Builds the frameless window and replaces what a native frame would do. The widgets nest as
 * shadow, background, then title bar above tabs; the shadow shows in the outer layout's margin,
 * which updateMargins() ties to the maximised state. Mouse input takes two paths: an event filter
 * on the native window sees border presses first and starts a resize, while presses that no child
 * accepts reach mousePressEvent() and start a move.
 */
#include "MainWindow.h"

#include "AppRecord.h"
#include "ShadowWidget.h"
#include "TabWidget.h"
#include "TitleBar.h"

#include "util/WindowTranslucency.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace velmora {

namespace {

// Expects at least one edge: the last return serves top and bottom, and would give the same cursor
// for an empty set.
Qt::CursorShape cursorFor(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges == Qt::LeftEdge || edges == Qt::RightEdge)
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

MainWindow::MainWindow(WorkbenchUi *ui)
    : QMainWindow(nullptr, Qt::FramelessWindowHint)
    , m_ui(ui)
    , m_shadow(new ShadowWidget(kShadowWidth, this))
    , m_outerLayout(new QVBoxLayout(m_shadow))
{
    setFocusPolicy(Qt::ClickFocus);
    setWindowTitle(tr("Velmora Workbench"));
    // Without a compositor the transparent shadow margin would show black: the window
    // stays opaque and the shadow is drawn over its background.
    if (WindowTranslucency::available())
        setAttribute(Qt::WA_TranslucentBackground);
    setCentralWidget(m_shadow);

    auto *background = new QWidget(m_shadow);
    background->setObjectName(QStringLiteral("wb-bgwidget"));
    // The selector by object name keeps the colour from being inherited by the title bar and the
    // tabs.
    background->setStyleSheet(QStringLiteral("#wb-bgwidget {background-color: #F3F3F3}"));
    m_outerLayout->setSpacing(0);
    m_outerLayout->addWidget(background);

    m_titleBar = new TitleBar(this, background);
    m_tabWidget = new TabWidget(m_ui, background);
    auto *inner = new QVBoxLayout(background);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(m_titleBar);
    inner->addWidget(m_tabWidget);

    updateMargins();
    // The size must be set before centring, which computes the position from size().
    resize(sizeHint());
    centreOnScreen();
}

void MainWindow::centreOnScreen()
{
    // Placed before the first show: a window manager takes the position as asked for
    // instead of choosing one itself (a corner, over velmora's window).
    const QRect area = screen()->availableGeometry();
    // On an area of 1920 x 1080 at the origin, a window of 896 x 640 lands at (512, 220). On an
    // area 800 wide the centred left would be -48; qMax raises it to 0, so the top left corner
    // stays reachable and the excess runs off to the right.
    QRect placed(QPoint(), size());
    placed.moveCenter(area.center());
    move(qMax(area.left(), placed.left()), qMax(area.top(), placed.top()));
}

QSize MainWindow::sizeHint() const
{
    return {896, 640};
}

bool MainWindow::openApp(const AppRecord &app)
{
    // Raising and activating do not by themselves restore a minimised window, so that comes first.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    return m_tabWidget->activateOrOpenAppTab(app);
}

void MainWindow::closeApp(const QString &key)
{
    const int index = m_tabWidget->indexOfApp(key);
    if (index >= 0)
        m_tabWidget->closeTab(index);
}

Qt::Edges MainWindow::borderEdges(const QPoint &pos, const QSize &size)
{
    // At 896 x 640 the left zone is x from 0 to 8 and the right zone x from 888 up. Point (3, 3)
    // lies in both the left and the top zone, and only testing corners first makes it a diagonal
    // resize. In a window so narrow that left and right overlap, left wins.
    const bool left = pos.x() <= kBorderWidth;
    const bool right = pos.x() >= size.width() - kBorderWidth;
    const bool top = pos.y() <= kBorderWidth;
    const bool bottom = pos.y() >= size.height() - kBorderWidth;
    // Corners first, then single edges in the order left, right, top, bottom.
    if (left && top)
        return Qt::LeftEdge | Qt::TopEdge;
    if (right && top)
        return Qt::RightEdge | Qt::TopEdge;
    if (left && bottom)
        return Qt::LeftEdge | Qt::BottomEdge;
    if (right && bottom)
        return Qt::RightEdge | Qt::BottomEdge;
    if (left)
        return Qt::LeftEdge;
    if (right)
        return Qt::RightEdge;
    if (top)
        return Qt::TopEdge;
    if (bottom)
        return Qt::BottomEdge;
    return {};
}

Qt::Edges MainWindow::resizeEdgesAt(const QPoint &pos) const
{
    if (isMaximized())
        return {};
    return borderEdges(pos, size());
}

void MainWindow::updateMargins()
{
    // Maximised, the content fills the window without a shadow. Otherwise the margin is 4 pixels,
    // half of the 8 pixel resize border, so the border's inner part lies over child widgets; that
    // is why presses are caught on the native window.
    const int margin = isMaximized() ? 0 : kShadowWidth;
    m_outerLayout->setContentsMargins(margin, margin, margin, margin);
}

void MainWindow::changeEvent(QEvent *event)
{
    // Maximising and restoring both arrive here; the shadow is repainted because its margin has
    // just changed.
    if (event->type() == QEvent::WindowStateChange) {
        updateMargins();
        m_shadow->update();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // Only presses that no child took arrive here: the title area and the margins.
    if (event->button() != Qt::LeftButton || !windowHandle()) {
        QMainWindow::mousePressEvent(event);
        return;
    }
    windowHandle()->startSystemMove();
    event->accept();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The native window exists from the first show on: watch it before any widget does.
    if (windowHandle() && windowHandle() != m_filteredWindow) {
        m_filteredWindow = windowHandle();
        m_filteredWindow->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the event, so a press that began a resize cannot also reach a button
    // or start a move.
    if (watched == m_filteredWindow && handleBorderEvent(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::handleBorderEvent(QEvent *event)
{
    // This test also makes the cast below valid, as both types are delivered as QMouseEvent.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const Qt::Edges edges = resizeEdgesAt(mouse->pos());
    if (event->type() == QEvent::MouseMove) {
        // With a button held the cursor is left alone, so a drag inside a page does not change it
        // on crossing the border. Remembering the last edges avoids setting the same cursor on
        // each move.
        if (mouse->buttons() == Qt::NoButton && edges != m_hoverEdges) {
            m_hoverEdges = edges;
            if (edges)
                setCursor(cursorFor(edges));
            else
                unsetCursor();
        }
        // Moves are passed on even over the border, so the widgets below keep their hover
        // behaviour.
        return false;
    }
    if (mouse->button() != Qt::LeftButton || !edges)
        return false;
    // False means the platform did not start the resize; the press then goes on to the widgets as
    // usual.
    return m_filteredWindow->startSystemResize(edges);
}

} // namespace velmora
