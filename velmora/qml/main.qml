// The root of every screen. It holds no window of its own: it shows the login window or the
// main window, creates the named secondary windows (at most one of each name) and the one
// confirmation dialog, and offers the helpers every screen calls through the id appUi.
import QtQuick 2.11
import QtQuick.Window 2.2
import QtQuick.Controls 2.1
import QtQuick.Layouts 1.3
import QtGraphicalEffects 1.0
import "./parts" as MyParts
import "js/constants.js" as Constants
import Velmora.Desktop 1.0

QtObject {
    id: appUi

    readonly property real currDpiScaling: environmentModel.dpiScaling
    // Building this entry creates and shows the login window while appUi itself is built.
    property var dynamicComponents: ({ loginWindow: createLoginWindow() })
    property var dynamicWindows: ({})
    property var confirmDialog
    // A window that waits for the outcome of what it asked: the application's prompts go
    // over it rather than over the main window behind it.
    property var promptOwner: null
    property int qrcodeloginstatus: qrLoginModel.state
    // The toast that tells of a file or link nothing opened, while it shows.
    property var openFailedToast: null

    // Whatever part of the program handed a file or a link to the desktop, the person who
    // asked for it is told when nothing opened it.
    property Connections openFailures: Connections {
        target: desktopFunc
        function onOpenFailed(url, window) {
            appUi.toastOpenFailed(window)
        }
    }

    function dpiScaling(data) {
        return Math.round(data * currDpiScaling)
    }

    function log() {
        if (environmentModel.logcategory === Constants.version.publish)
            return
        console.log.apply(console, arguments)
    }

    function warn() {
        console.warn.apply(console, arguments)
    }

    // Over the window the person acts in (the focused one), else over the main or login
    // window. One toast at a time: the same failure again while it shows adds nothing to read.
    function toastOpenFailed(window) {
        if (!window || !window.contentItem)
            window = defaultOwner("")
        if (!window || openFailedToast)
            return
        var component = Qt.createComponent("CommonToast.qml")
        if (component.status !== Component.Ready) {
            warn("Fail to create toast component: " + component.errorString())
            return
        }
        openFailedToast = component.createObject(window.contentItem, {
            objectName: "openFailedToast",
            toastTxt: qsTr("Cannot open it: no program on this computer opens this file or link"),
            toastTarget: window.contentItem
        })
    }

    // Brings one of the program's windows back to the person, as a second start of the
    // program or a click on the tray icon asks: out of the task bar (closing minimises where
    // there is no tray) or out of hiding, above the others, with the focus.
    function bringForward(window) {
        console.log("active window, active:", window.active, " visibility:", window.visibility)
        if (window.visibility === Window.Minimized || window.visibility === Window.Hidden)
            window.showNormal()
        window.raise()
        window.requestActivate()
    }

    function getAbsolutePosition(node) {
        var position = { x: 0, y: 0 }
        for (; node; node = node.parent) {
            position.x += node.x
            position.y += node.y
        }
        return position
    }

    // Creates a top-level window from a file, parented to appUi, and shows it.
    function createTopWindow(qml) {
        var component = Qt.createComponent(qml)
        if (component.status !== Component.Ready) {
            warn("Fail to create window component: " + component.errorString())
            return undefined
        }
        var window = component.createObject(appUi)
        if (!window) {
            warn("Fail to create window object")
            return undefined
        }
        window.show()
        return window
    }

    function createLoginWindow() {
        return createTopWindow("qrc:/LoginWindow.qml")
    }

    function createMainWindow() {
        return createTopWindow("qrc:/MainWindow.qml")
    }

    // Windows opened over this one go first: destroyed with their parent they would
    // evaluate their bindings without it.
    function destroyDynamicWindow(name) {
        var window = dynamicWindows[name]
        if (!window)
            return
        for (var other in dynamicWindows) {
            if (dynamicWindows[other] && dynamicWindows[other].transientParent === window)
                destroyDynamicWindow(other)
        }
        window.close()
        window.destroy()
        dynamicWindows[name] = undefined
    }

    // The window a secondary window belongs to when its opener names none: the main window,
    // else the login window, while it is shown (a window owned by a hidden one would wait
    // for it to show). The screenshot overlay covers the screen on its own.
    function defaultOwner(name) {
        if (name === "screenShotWindow")
            return null
        var owner = dynamicComponents.mainWindow || dynamicComponents.loginWindow
        return owner && owner.visible ? owner : null
    }

    // A window opened over another is made its child, which also makes the other its
    // transient parent: it opens centred on it and the window manager keeps it above. A
    // window whose opener names none only gets the default owner as transient parent, so it
    // outlives that window (the login window goes at sign-in).
    function createWindow(name, qml, parentWindow, properties) {
        if (!name || !qml)
            return
        if (!parentWindow)
            parentWindow = null
        var initial = {}
        for (var key in properties)
            initial[key] = properties[key]
        var owner = parentWindow ? null : defaultOwner(name)
        if (owner && initial.transientParent === undefined)
            initial.transientParent = owner
        // A second open of a name replaces the first window; it never brings it forward.
        destroyDynamicWindow(name)
        if (!dynamicComponents[name])
            dynamicComponents[name] = Qt.createComponent(qml)
        var component = dynamicComponents[name]
        if (component.status !== Component.Ready) {
            warn("Fail to create window component: " + component.errorString())
            return
        }
        var window = component.createObject(parentWindow, initial)
        dynamicWindows[name] = window
        if (!window) {
            warn("Fail to create window object")
            return
        }
        window.name = name
        window.showNormal()
    }

    function closeDynamicWindows(windowName) {
        if (windowName) {
            destroyDynamicWindow(windowName)
            return
        }
        // A window may go with the one it was opened over: the names are taken first.
        var names = Object.keys(dynamicWindows).filter(function(name) { return !!dynamicWindows[name] })
        names.forEach(function(name) {
            log("log out close dynamic windows name:", name)
            destroyDynamicWindow(name)
        })
    }

    function createMediaWindow(message) {
        log("Create media window")
        createWindow("mediaWindow", "MediaWindow.qml", null, { message: message })
    }

    function createSettingWindow() {
        log("Create setting window")
        createWindow("settingWindow", "SettingWindow.qml", null, {})
    }

    function createAboutWindow() {
        log("Create about window")
        createWindow("aboutWindow", "AboutWindow.qml", null, {})
    }

    function createScreenShotWindow() {
        log("Create screenshot window")
        createWindow("screenShotWindow", "ScreenShotWindow.qml", null, {})
    }

    function createNewVersionWindow(forceUpgrade) {
        log("Create new version window")
        createWindow("newVersionWindow", "NewVersionWindow.qml", null, { forceUpgrade: forceUpgrade })
    }

    function createUpdateDownloadWindow() {
        log("Create update download window")
        createWindow("updateDownloadWindow", "UpdateDownloadWindow.qml", null, {})
    }

    function createSelectWindow(properties, parent) {
        log("Create select window")
        createWindow("selectWindow", "SelectWindow.qml", parent, properties)
    }

    function createContactsWindow(properties, parent) {
        log("Create contacts window")
        createWindow("contactsWindow", "ContactsWindow.qml", parent, properties)
    }

    function createFileWindow(properties, parent) {
        log("Create file window")
        createWindow("fileWindow", "FileWindow.qml", parent, properties)
    }

    function createVerificationWindow(properties, parent) {
        log("Create message verification window")
        createWindow("verificationWindow", "VerificationWindow.qml", parent, properties)
    }

    function createAddMemberNoticeWindow(properties) {
        log("Create add member notice window")
        createWindow("addMemberNoticeWindow", "AddMemberNoticeWindow.qml", null, properties)
    }

    function createEnterpriseGroupWindow(properties, parent) {
        log("Create enterprise group notice window")
        createWindow("enterpriseGroupTipWindow", "CreatGroupNotice.qml", parent, properties)
    }

    function createConfirmDialog(parentWindow, properties) {
        if (!dynamicComponents.confirmDialog)
            dynamicComponents.confirmDialog = Qt.createComponent("ConfirmDialog.qml")
        var component = dynamicComponents.confirmDialog
        if (component.status !== Component.Ready) {
            warn("Fail to create confirm dialog component:", component.errorString())
            return confirmDialog
        }
        if (confirmDialog) {
            log("Close confirm dialog before open another one")
            confirmDialog.close()
        }
        var dialog = component.createObject(parentWindow, properties)
        confirmDialog = dialog
        if (!dialog) {
            log("Fail to create confirm dialog object")
        } else {
            watchConfirmDialog(dialog, parentWindow, properties)
            dialog.open()
        }
        log("Confirm dialog opened")
        return confirmDialog
    }

    // The dialog destroys itself when closed. Its parent's closing closes it; that handler
    // goes with the dialog, so a later dialog of another window is not closed by this one.
    function watchConfirmDialog(dialog, parentWindow, properties) {
        var closeWithParent = function() {
            log("Close confirm dialog because parent window is closing")
            dialog.close()
        }
        dialog.closed.connect(function() {
            log("Confirm dialog closed")
            if (parentWindow)
                parentWindow.closing.disconnect(closeWithParent)
            dialog.destroy()
            log("Confirm dialog destroyed")
            if (confirmDialog === dialog)
                confirmDialog = undefined
            if (properties && properties.keyWrap)
                properties.keyWrap.focus = true
        })
        if (parentWindow)
            parentWindow.closing.connect(closeWithParent)
    }

    function closeConfirmDialog() {
        if (!confirmDialog)
            return
        log("Close confirm dialog")
        confirmDialog.close()
    }
}
