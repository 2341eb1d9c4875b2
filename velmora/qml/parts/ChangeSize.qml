// The resize frame of the main window: eight handles along its edges and corners. Each
// drag step applies the handle's rule to the target, keeps it within the desktop and
// reports the change. The top-right corner is left inert, over the close button.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW
import "../js/constants.js" as Constants

Item {
    id: area

    property var target: mainWindow
    property bool isMainWindow: true
    property int msize: 8 // fixed
    property int skipFrames: 0
    property point startPoint
    property point fixedPont
    property var pressCallback: function() {}
    property var changeCallback: function() {}
    readonly property int shadow: mainWindow.transparentTheme ? Constants.window.shadowSize * 2 : 0

    function limitSize() {
        target.width = Math.min(target.width, QW.Screen.desktopAvailableWidth)
        target.height = Math.min(target.height, QW.Screen.desktopAvailableHeight)
    }

    function growWidth(dx) {
        if (dx !== 0 && target.width + dx >= target.minimumWidth)
            target.width += dx
    }

    function growHeight(dy) {
        if (dy !== 0 && target.height + dy >= target.minimumHeight)
            target.height += dy
    }

    function shrinkFromLeft(dx) {
        if (target.width - dx >= target.minimumWidth) {
            target.width -= dx
            target.x += dx
        }
    }

    function shrinkFromTop(dy) {
        if (dy !== 0 && target.height - dy >= target.minimumHeight) {
            target.height -= dy
            target.y += dy
        }
    }

    function shrinkFromTopLeft(dx, dy) {
        if (target.width - dx >= target.minimumWidth) {
            target.width -= dx
            target.x += dx
        } else {
            target.x += target.width - target.minimumWidth
            target.width = target.minimumWidth
        }
        shrinkFromTop(dy)
    }

    function keepX() {
        target.x = fixedPont.x
    }

    function keepY() {
        target.y = fixedPont.y
    }

    // place() gives the handle's rectangle; drag(dx, dy) its rule, null for the inert one;
    // fixes: the handle records the target's position on press and keeps it while dragging.
    readonly property var handles: [
        { cursor: Qt.SizeFDiagCursor, usesX: true, usesY: true, fixes: false,
          place: function() { return Qt.rect(0, 0, msize, msize) },
          drag: function(dx, dy) { shrinkFromTopLeft(dx, dy) } },
        { cursor: Qt.SizeVerCursor, usesX: false, usesY: true, fixes: false,
          place: function() { return Qt.rect(msize, 0, width - 2 * msize - shadow, msize) },
          drag: function(dx, dy) { shrinkFromTop(dy) } },
        { cursor: Qt.ArrowCursor, usesX: false, usesY: false, fixes: true,
          place: function() { return Qt.rect(width - msize, 0, msize, msize) },
          drag: null },
        { cursor: Qt.SizeHorCursor, usesX: true, usesY: false, fixes: true,
          place: function() {
              return Qt.rect(width - msize - shadow + 5, msize, msize, height - 2 * msize - shadow)
          },
          drag: function(dx, dy) { growWidth(dx); keepX() } },
        { cursor: Qt.SizeFDiagCursor, usesX: true, usesY: true, fixes: true,
          place: function() {
              return Qt.rect(width - msize - shadow - 1, height - msize - shadow, msize, msize)
          },
          drag: function(dx, dy) { growWidth(dx); growHeight(dy); keepX(); keepY() } },
        { cursor: Qt.SizeVerCursor, usesX: false, usesY: true, fixes: true,
          place: function() {
              return Qt.rect(msize, height - msize - shadow, width - 2 * msize - shadow, msize)
          },
          drag: function(dx, dy) { growHeight(dy); keepY() } },
        { cursor: Qt.SizeBDiagCursor, usesX: true, usesY: true, fixes: true,
          place: function() { return Qt.rect(0, height - msize - shadow, msize, msize) },
          drag: function(dx, dy) {
              if (dx !== 0)
                  shrinkFromLeft(dx)
              growHeight(dy)
              keepY()
          } },
        { cursor: Qt.SizeHorCursor, usesX: true, usesY: false, fixes: false,
          place: function() { return Qt.rect(0, msize, msize, height - 2 * msize - shadow) },
          drag: function(dx, dy) { shrinkFromLeft(dx) } }
    ]

    anchors.fill: parent

    Repeater {
        model: area.handles.length

        MouseArea {
            readonly property var handle: area.handles[index]
            readonly property rect place: handle.place()

            x: place.x
            y: place.y
            width: place.width
            height: place.height
            enabled: handle.drag !== null
            hoverEnabled: true
            cursorShape: handle.cursor

            onPressed: {
                area.pressCallback()
                area.startPoint = Qt.point(mouse.x, mouse.y)
                if (handle.fixes)
                    area.fixedPont = Qt.point(area.target.x, area.target.y)
            }

            onPositionChanged: {
                if (!pressed)
                    return
                var dx = mouse.x - area.startPoint.x
                var dy = mouse.y - area.startPoint.y
                var smallX = !handle.usesX || Math.abs(dx) < area.skipFrames
                var smallY = !handle.usesY || Math.abs(dy) < area.skipFrames
                if (smallX && smallY)
                    return
                handle.drag(dx, dy)
                area.limitSize()
                area.changeCallback()
            }
        }
    }
}
