// The frameless base window of most screens: centred on the window that owns it (its
// transient parent, which the window manager keeps it above) or else on the desktop, wholly
// on that screen, with a drop-shadow margin where the desktop composes transparency,
// dragged from anywhere, resized at an 8-pixel border, with the title buttons in the
// top-right corner and a save-as dialog. Screens put their items into `content`.
import QtQuick 2.11
import QtQuick.Window 2.13 as QW
import QtGraphicalEffects 1.0
import Velmora.Windows 1.0
import "../js/constants.js" as Constants

QW.Window {
    id: theWindow

    property bool transparentTheme: desktopFunc.supportTransparent
                                    && theWindow.visibility !== QW.Window.Maximized
    property int appliedRadius: transparentTheme ? Constants.radius : 0
    property bool resizable: true
    property bool dynamicWindowFlag: true
    property string name: ""
    property string windowTitle: "velmora"
    property var closeFn: function() {}
    property real realWidth: 800
    property real realHeight: 600
    property bool needButton: true
    property alias content: theContent.data
    property alias saveDialog: theSaveDialog
    // The background of the title buttons, for screens whose picture reaches under them.
    property alias buttonsColor: buttons.color

    // A window with an owner is a dialog of it: X window managers stack only those above
    // their transient parent (WM_TRANSIENT_FOR), and focus a modal one when the owner is
    // clicked.
    flags: (transientParent ? Qt.Dialog : Qt.Window) | Qt.FramelessWindowHint
    minimumWidth: 100
    minimumHeight: 100
    color: transparentTheme ? "transparent" : Constants.colors.neuterColor4
    visible: true
    title: windowTitle
    // Never below the minimum here, so the handlers below never assign and the window keeps
    // following its content's size (a column's height is known only after its first layout).
    width: Math.max(minimumWidth, realWidth + margin())
    height: Math.max(minimumHeight, realHeight + margin())

    function margin() {
        return desktopFunc.supportTransparent ? 2 * Constants.window.shadowSize
                                              : appUi.dpiScaling(2)
    }

    onWidthChanged: {
        if (width < minimumWidth)
            width = minimumWidth
    }
    onHeightChanged: {
        if (height < minimumHeight)
            height = minimumHeight
    }

    // Centred on the owner, else on the desktop, and wholly on that screen (a window larger
    // than it starts at its top-left) from before it shows and while it takes its size; a
    // person's drag, or a screen that places the window itself, ends the binding.
    readonly property rect placement: WindowPlacement.centredOn(transientParent, width, height)
    x: placement.x
    y: placement.y

    MouseArea {
        id: windowArea

        readonly property int border: 8 // fixed
        readonly property bool dragEnabled: theWindow.visibility === QW.Window.Windowed
        property bool zoomOrDrag: false
        property var zoom: ({ x: false, y: false, width: false, height: false,
                              origX: 0, origY: 0, origWidth: 0, origHeight: 0 })
        property point offset

        // zone: [cursor, x, y, width, height]
        readonly property var zones: ({
            0: [Qt.ArrowCursor, false, false, false, false],
            17: [Qt.SizeFDiagCursor, true, true, true, true],
            34: [Qt.SizeFDiagCursor, false, false, true, true],
            18: [Qt.SizeBDiagCursor, false, true, true, true],
            33: [Qt.SizeBDiagCursor, true, false, true, true],
            1: [Qt.SizeHorCursor, true, false, true, false],
            2: [Qt.SizeHorCursor, false, false, true, false],
            16: [Qt.SizeVerCursor, false, true, false, true],
            32: [Qt.SizeVerCursor, false, false, false, true]
        })

        function zoneAt(x, y) {
            var horizontal = x < border ? 1 : (x > width - border ? 2 : 0)
            var vertical = y < border ? 16 : (y > height - border ? 32 : 0)
            return horizontal + vertical
        }

        function hover(mouse) {
            var code = zoneAt(mouse.x, mouse.y)
            var zone = zones[code]
            cursorShape = zone[0]
            zoomOrDrag = code !== 0
            zoom.x = zone[1]
            zoom.y = zone[2]
            zoom.width = zone[3]
            zoom.height = zone[4]
        }

        // One axis of a border drag: [new position, new size].
        function resized(moveEdge, origin, size, pointer, minimum) {
            if (moveEdge) {
                var fromStart = Math.max(size + (origin - pointer), minimum)
                return [origin + (size - fromStart), fromStart]
            }
            return [origin, Math.max(pointer - origin, minimum)]
        }

        function resize(pointer) {
            if (zoom.width) {
                var horizontal = resized(zoom.x, zoom.origX, zoom.origWidth, pointer.x,
                                         theWindow.minimumWidth)
                theWindow.x = horizontal[0]
                theWindow.width = horizontal[1]
            }
            if (zoom.height) {
                var vertical = resized(zoom.y, zoom.origY, zoom.origHeight, pointer.y,
                                       theWindow.minimumHeight)
                theWindow.y = vertical[0]
                theWindow.height = vertical[1]
            }
        }

        anchors.fill: parent
        hoverEnabled: theWindow.resizable

        // The pointer may come in right on the border.
        onEntered: hover({ x: mouseX, y: mouseY })

        onPressed: {
            if (!dragEnabled && !zoomOrDrag)
                return
            if (zoomOrDrag) {
                zoom.origX = theWindow.x
                zoom.origY = theWindow.y
                zoom.origWidth = theWindow.width
                zoom.origHeight = theWindow.height
                return
            }
            var pointer = mapToGlobal(mouse.x, mouse.y)
            offset = Qt.point(pointer.x - theWindow.x, pointer.y - theWindow.y)
        }

        onPositionChanged: {
            if (!pressed) {
                if (theWindow.resizable)
                    hover(mouse)
                return
            }
            if (!dragEnabled && !zoomOrDrag)
                return
            var pointer = mapToGlobal(mouse.x, mouse.y)
            if (zoomOrDrag) {
                resize(pointer)
                return
            }
            theWindow.x = pointer.x - offset.x
            theWindow.y = pointer.y - offset.y
        }

        onDoubleClicked: {
            if (!theWindow.resizable)
                return
            var point = mapToItem(titleArea, mouse.x, mouse.y)
            if (titleArea.contains(point))
                buttons.toggleMaximized()
        }
    }

    Item {
        id: frame
        anchors.centerIn: parent
        width: theWindow.transparentTheme ? parent.width - 2 * Constants.window.shadowSize
                                          : parent.width
        height: theWindow.transparentTheme ? parent.height - 2 * Constants.window.shadowSize
                                           : parent.height

        Rectangle {
            id: bg
            anchors.fill: parent
            color: "white"
            border.color: Constants.colors.neuterColor3
            border.width: theWindow.transparentTheme ? 0 : appUi.dpiScaling(1)
        }

        DropShadow {
            anchors.fill: bg
            source: bg
            visible: theWindow.transparentTheme
            color: Constants.colors.neuterColor6
            samples: appUi.dpiScaling(16)
        }

        Rectangle {
            readonly property int inset: theWindow.transparentTheme ? 0 : 2 * appUi.dpiScaling(1)
            anchors.centerIn: parent
            width: frame.width - inset
            height: frame.height - inset
            color: "transparent"

            Column {
                anchors.fill: parent
                spacing: 0

                Row {
                    id: titleRow
                    // Above content that reaches into the title row (the update window's header).
                    z: 1
                    width: parent.width
                    height: buttons.height

                    Item {
                        id: titleArea
                        width: parent.width - buttons.width
                        height: parent.height
                    }

                    WindowButtons {
                        id: buttons
                        visible: theWindow.needButton
                        resizable: theWindow.resizable
                        onCloseClicked: theWindow.closeFn()
                    }
                }

                Item {
                    id: theContent
                    width: parent.width
                    height: parent.height - titleRow.height
                }
            }
        }
    }

    SaveDialog {
        id: theSaveDialog
    }
}
