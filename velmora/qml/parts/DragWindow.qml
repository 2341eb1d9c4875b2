// Moves the main window (id mainWindow) while dragged, keeping at least 100 pixels of it on
// the available desktop. A double click asks to toggle maximising; the moves of that
// gesture are ignored until the next press.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW

MouseArea {
    id: dragWindow

    readonly property int keepVisible: 100 // fixed
    property point clickPos: Qt.point(0, 0)
    property int mouseEvent: 0

    signal maximizeToggled()

    function clamp(value, low, high) {
        if (value < low)
            return low
        if (value > high)
            return high
        return value
    }

    acceptedButtons: Qt.LeftButton

    onPressed: {
        mouseEvent = 0
        mainWindow.crumb = 0
        clickPos = Qt.point(mouse.x, mouse.y)
    }

    onPositionChanged: {
        if (mouseEvent === 1 || mainWindow.fullscreenstatus)
            return
        var x = clamp(mainWindow.x + (mouse.x - clickPos.x), -mainWindow.width + keepVisible,
                      QW.Screen.desktopAvailableWidth - keepVisible)
        var y = clamp(mainWindow.y + (mouse.y - clickPos.y), -mainWindow.height + keepVisible,
                      QW.Screen.desktopAvailableHeight - keepVisible)
        mainWindow.setX(x)
        mainWindow.setY(y)
    }

    onDoubleClicked: {
        mouseEvent = 1
        maximizeToggled()
    }
}
