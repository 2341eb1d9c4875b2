// The login window, for now only its hand-over: once the login state reaches LOGGED it
// opens the main window, closes every secondary window and destroys itself.
import QtQuick 2.11
import "library" as Library
import "js/constants.js" as Constants

Library.Window {
    id: loginWindow

    readonly property int loginState: appUi.qrcodeloginstatus

    name: "loginWindow"
    dynamicWindowFlag: false
    resizable: false
    realWidth: appUi.dpiScaling(Constants.window.login.width)
    realHeight: appUi.dpiScaling(Constants.window.login.height)

    onLoginStateChanged: {
        if (loginState !== 5)
            return
        appUi.dynamicComponents.mainWindow = appUi.createMainWindow()
        appUi.closeDynamicWindows()
        appUi.dynamicComponents.loginWindow.destroy()
        appUi.dynamicComponents.loginWindow = undefined
    }
}
