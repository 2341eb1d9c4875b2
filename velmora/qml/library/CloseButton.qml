// The close title button and the close rule: a secondary window of appUi is destroyed, the
// login window (and the main window when the user chose to quit on close) ends the
// program, any other window is only hidden; without a tray icon to bring it back, the main
// window is minimised instead.
import QtQuick 2.11
import "../js/constants.js" as Constants

MinimizeButton {
    id: closeButton

    function act() {
        desktopFunc.showNormalCursor()
        var name = window.name
        if (window.dynamicWindowFlag && appUi.dynamicWindows[name]) {
            appUi.log("close window:", name)
            appUi.closeDynamicWindows(name)
        } else if (name === "loginWindow" || (name === "mainWindow" && settingModel.quit)) {
            appUi.log("quit app")
            window.close()
            Qt.quit()
        } else if (name === "mainWindow" && !messagePromptModel.isTrayAvailable()) {
            appUi.log("minimize main window: no system tray")
            window.showMinimized()
        } else {
            appUi.log("hide main window")
            window.hide()
        }
        hot = false
    }

    hoverColor: Constants.colors.applyColorA0
    color: hot || pressed ? hoverColor : baseColor
    icon: hot || pressed ? "qrc:/closewinbtn1.svg" : "qrc:/closewinbtn0.svg"
    iconHeight: 8
}
