#include "WindowPlacement.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// One axis: centred on the span of `around`, then kept inside [low, high].
qreal keptInside(qreal aroundStart, qreal aroundLength, qreal length, qreal low, qreal high)
{
    const qreal centred = aroundStart + (aroundLength - length) / 2;
    return std::max(low, std::min(centred, high - length));
}

void registerType()
{
    qmlRegisterSingletonType<WindowPlacement>("Velmora.Windows", 1, 0, "WindowPlacement",
                                              [](QQmlEngine *engine, QJSEngine *) -> QObject * {
                                                  return new WindowPlacement(engine);
                                              });
}

} // namespace

// Registered with the application object, so the program and every screen test get it.
Q_COREAPP_STARTUP_FUNCTION(registerType)

QRectF WindowPlacement::availableArea(QWindow *window) const
{
    QScreen *screen = nullptr;
    if (window) {
        // A window's own screen is where Qt last saw it; the one under its middle is where a
        // person sees it.
        screen = QGuiApplication::screenAt(window->geometry().center());
        if (!screen)
            screen = window->screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->availableGeometry()) : QRectF();
}

QRectF WindowPlacement::centredOn(QWindow *owner, qreal width, qreal height) const
{
    const QRectF area = availableArea(owner);
    return placed(owner ? QRectF(owner->geometry()) : area, QSizeF(width, height), area);
}

QRectF WindowPlacement::keptOnScreen(const QRectF &rect, QWindow *screenOf) const
{
    return placed(rect, rect.size(), availableArea(screenOf));
}

QRectF WindowPlacement::placed(const QRectF &around, const QSizeF &size, const QRectF &area)
{
    if (area.isEmpty())
        return QRectF(around.center() - QPointF(size.width() / 2, size.height() / 2), size);
    const qreal x = keptInside(around.x(), around.width(), size.width(), area.left(), area.right());
    const qreal y = keptInside(around.y(), around.height(), size.height(), area.top(), area.bottom());
    return QRectF(std::floor(x), std::floor(y), size.width(), size.height());
}

} // namespace velmora
