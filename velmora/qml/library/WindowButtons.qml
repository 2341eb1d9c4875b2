// The minimise, maximise and close buttons of a frameless window, in a row. It restores a
// maximised window that comes back from the taskbar in the normal state, and drops the
// hand cursor when it goes, so a window closed under the pointer leaves none behind.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW
import "../js/constants.js" as Constants

Row {
    id: buttons

    property var window: QW.Window.window
    property bool resizable: true
    property color color: Constants.colors.neuterColor4
    property alias maximized: maximizeButton.maximized

    signal minimizeClicked()
    signal maximizeClicked()
    signal closeClicked()

    function toggleMaximized() {
        maximizeButton.toggleMaximized()
        maximizeClicked()
    }

    MinimizeButton {
        visible: buttons.resizable
        window: buttons.window
        baseColor: buttons.color
        onClicked: buttons.minimizeClicked()
    }

    MaximizeButton {
        id: maximizeButton
        objectName: "maximizeButton"
        visible: buttons.resizable
        window: buttons.window
        baseColor: buttons.color
        onClicked: buttons.maximizeClicked()
    }

    CloseButton {
        objectName: "closeButton"
        window: buttons.window
        baseColor: buttons.color
        onClicked: buttons.closeClicked()
    }

    Connections {
        target: buttons.window
        function onActiveChanged() {
            var window = buttons.window
            if (window.active && buttons.maximized && window.visibility !== QW.Window.Maximized)
                window.showMaximized()
        }
    }

    Component.onDestruction: desktopFunc.showNormalCursor()
}
