#pragma once
// Where the screens' windows open: centred on what they belong to (the window that owns
// them, or the desktop) and wholly inside the available area of that window's screen, so a
// window never opens with its buttons off the screen or under the window it belongs to.
// Published to QML as the singleton WindowPlacement of "Velmora.Windows" 1.0, registered
// when the application object is made. Called on the GUI thread only; a missing window or
// screen gives the primary screen's area.

#include <QObject>
#include <QRectF>

class QWindow;

namespace velmora {

class WindowPlacement : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The available area (the screen less task bars and panels) of the screen that holds
    // the middle of the window, in Qt's own pixels; the primary screen's without a window.
    Q_INVOKABLE QRectF availableArea(QWindow *window) const;
    // Where a width x height window opens: centred on the owner, or without one on the
    // primary screen's available area, and wholly inside the available area of that screen.
    // The owner's place is read here, so a QML binding on this follows the size only.
    Q_INVOKABLE QRectF centredOn(QWindow *owner, qreal width, qreal height) const;
    // The rectangle moved wholly into the available area of the screen of `screenOf`.
    Q_INVOKABLE QRectF keptOnScreen(const QRectF &rect, QWindow *screenOf) const;

    // A rectangle of the size centred on `around`, then moved wholly into `area`; a side
    // longer than the area starts at its edge. On whole pixels, as windows lie.
    static QRectF placed(const QRectF &around, const QSizeF &size, const QRectF &area);
};

} // namespace velmora
