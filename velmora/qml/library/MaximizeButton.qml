// The maximise title button. Every window opens in the normal state, so it starts
// unmaximised; each toggleMaximized() maximises or restores the window and flips the flag.
import QtQuick 2.11

MinimizeButton {
    id: maximizeButton

    property bool maximized: false

    function toggleMaximized() {
        if (!maximized)
            window.showMaximized()
        else
            window.showNormal()
        maximized = !maximized
    }

    function act() {
        desktopFunc.showNormalCursor()
        toggleMaximized()
    }

    icon: maximized ? "qrc:/defaultwin.svg" : "qrc:/fullwin.svg"
    iconHeight: 8
}
