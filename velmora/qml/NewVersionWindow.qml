// The announcement of a new version: its name and description and the choice to update now
// or later. "Update now" first asks updateModel whether the version is still offered and
// acts on the answer. Without a main window (a forced update closed it) this window is the
// whole program, so leaving it quits.
import QtQuick 2.11
import QtQuick.Controls 2.5 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: newVersionWindow

    property bool forceUpgrade: false
    property bool clickedDownload: false

    function quitWithoutMainWindow(reason) {
        if (appUi.dynamicComponents.mainWindow)
            return false
        appUi.log(reason)
        Qt.quit()
        return true
    }

    function versionChecked(hasNewVersion) {
        if (!clickedDownload)
            return
        var download = appUi.dynamicWindows.updateDownloadWindow
        if (download) {
            appUi.log("updateDownloadWindow is existed,so requestActivate it")
            download.requestActivate()
            buttonRow.closeVersionWindow()
        } else if (hasNewVersion) {
            appUi.createUpdateDownloadWindow()
            buttonRow.closeVersionWindow()
            updateModel.upgrade()
        } else if (forceUpgrade) {
            appUi.log("Maybe force update has recalled,so app quit!")
            Qt.quit()
        } else {
            appUi.log("Maybe update has recalled,so new version window closed!")
            buttonRow.closeVersionWindow()
        }
    }

    transparentTheme: desktopFunc.supportTransparent
    resizable: false
    // The header picture reaches under the close button.
    buttonsColor: "transparent"
    windowTitle: qsTr("New Version")
    realWidth: appUi.dpiScaling(Constants.window.newVersion.width)
    realHeight: appUi.dpiScaling(Constants.window.newVersion.height)
    closeFn: function() {
        quitWithoutMainWindow("click X button,no another window,quit app")
    }

    Connections {
        target: updateModel
        function onVersionChecked(hasNewVersion) {
            newVersionWindow.versionChecked(hasNewVersion)
        }
    }

    content: Item {
        id: versionitem
        objectName: "versionitem"

        // The model does not announce changes of the version's name and description: they
        // are read when the window opens and when the kind of update changes.
        property string newversion: ""
        readonly property bool forceUpdate: newVersionWindow.forceUpgrade
        property var description: []

        function reload() {
            newversion = updateModel.versionName
            description = [updateModel.description]
        }

        anchors.fill: parent

        Component.onCompleted: reload()
        onForceUpdateChanged: {
            appUi.log("force update has changed,change version description")
            reload()
        }

        Image {
            id: header
            y: -appUi.dpiScaling(24)
            width: appUi.dpiScaling(296)
            height: appUi.dpiScaling(79)
            sourceSize: Qt.size(width, height)
            source: "qrc:/updateHead.png"
        }

        ListView {
            id: descriptionList
            objectName: "descriptionList"
            anchors.horizontalCenter: parent.horizontalCenter
            y: appUi.dpiScaling(102 - 24)
            width: header.width - appUi.dpiScaling(40)
            height: newVersionWindow.realHeight - header.height - appUi.dpiScaling(72)
            clip: true
            spacing: appUi.dpiScaling(6)
            boundsBehavior: Flickable.StopAtBounds
            model: versionitem.description

            C2.ScrollBar.vertical: C2.ScrollBar {
                objectName: "descriptionScrollBar"
                policy: C2.ScrollBar.AsNeeded
                snapMode: C2.ScrollBar.SnapOnRelease
                visible: descriptionList.contentHeight > descriptionList.height
            }

            delegate: Text {
                width: descriptionList.width
                text: modelData
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                wrapMode: Text.Wrap
                lineHeight: 1.2
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }
        }

        Item {
            id: buttonRow
            objectName: "buttonRow"

            function closeVersionWindow() {
                appUi.closeDynamicWindows("newVersionWindow")
            }

            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: appUi.dpiScaling(16)
            width: appUi.dpiScaling(newVersionWindow.forceUpgrade ? 88 : 212)
            height: appUi.dpiScaling(32)

            Parts.NormalButton {
                id: cancelbutton
                objectName: "cancelbutton"
                visible: !newVersionWindow.forceUpgrade
                btnWidth: 88
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("Another Time")
                btnBgColor: "white"
                btnBgColorHoverd: Constants.colors.neuterColor5
                btnTextColor: Constants.colors.neuterColor0
                btnTextColorHoverd: Constants.colors.neuterColor0
                btnHasborder: true
                btnBorderColor: Constants.colors.neuterColor3
                btnClickFn: function() {
                    buttonRow.closeVersionWindow()
                    newVersionWindow.quitWithoutMainWindow("click another time button,no another window,quit app")
                }
            }

            Parts.NormalButton {
                id: updatebutton
                objectName: "updatebutton"
                anchors.right: parent.right
                btnWidth: 88
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("immediate updating")
                btnClickFn: function() {
                    newVersionWindow.clickedDownload = true
                    updateModel.checkVersion()
                }
            }
        }
    }
}
