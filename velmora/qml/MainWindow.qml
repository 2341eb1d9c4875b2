// The main window, for now only its logout step: once the login state is back at INITIAL
// it closes every secondary window, brings the login window back and destroys itself.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW
import "js/constants.js" as Constants

QW.Window {
    id: mainWindow

    property string name: "mainWindow"
    readonly property int loginState: appUi.qrcodeloginstatus

    width: appUi.dpiScaling(Constants.window.main.width)
    height: appUi.dpiScaling(Constants.window.main.height)

    onLoginStateChanged: {
        if (loginState !== 0)
            return
        appUi.log("In main window,QRcodeLoginStatus has changed,now is " + loginState)
        appUi.log("main window point:", mainWindow)
        appUi.closeDynamicWindows()
        appUi.dynamicComponents.loginWindow = appUi.createLoginWindow()
        appUi.dynamicComponents.mainWindow.close()
        appUi.dynamicComponents.mainWindow.destroy()
        appUi.dynamicComponents.mainWindow = undefined
    }
}
