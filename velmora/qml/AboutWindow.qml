// The about window: the version, the update check, the notices file and the log upload.
// Only a check started here with "Update" is answered here; a forced new version is left to
// the main window.
import QtQuick 2.11
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: aboutWindow

    property bool activeCheck: false

    function isCtrlShift(event) {
        return event.modifiers === (Qt.ControlModifier | Qt.ShiftModifier)
    }

    function versionChecked(hasNewVersion) {
        appUi.log("Version checked: " + hasNewVersion)
        if (!activeCheck)
            return
        activeCheck = false
        if (!hasNewVersion) {
            appUi.createConfirmDialog(aboutWindow, { content: qsTr("This is the latest version!"),
                                                     keyWrap: keyItem })
            return
        }
        var forced = updateModel.forceUpgrade
        appUi.closeDynamicWindows(name)
        if (forced)
            return
        appUi.log("about window,checked non force update signal,creat new version window")
        appUi.createNewVersionWindow(false)
    }

    function askUploadLog() {
        var dialog = appUi.createConfirmDialog(aboutWindow, {
            title: qsTr("Upload log"),
            content: qsTr("Log can help engineers quickly understand your problems. Are you sure to upload it?"),
            cancelEnabled: true,
            keyWrap: keyItem
        })
        if (dialog)
            dialog.accepted.connect(function() { settingModel.uploadLog() })
    }

    resizable: false
    windowTitle: qsTr("About")
    realWidth: appUi.dpiScaling(Constants.window.about.width)
    realHeight: appUi.dpiScaling(Constants.window.about.height)

    Connections {
        target: updateModel
        function onVersionChecked(hasNewVersion) {
            aboutWindow.versionChecked(hasNewVersion)
        }
    }

    Connections {
        target: settingModel
        function onLogUploadingFinished(success) {
            appUi.createConfirmDialog(aboutWindow, {
                content: success ? qsTr("Upload log success") : qsTr("Fail to upload log"),
                keyWrap: keyItem
            })
        }
    }

    content: Item {
        id: keyItem
        objectName: "keyItem"
        anchors.fill: parent
        focus: true

        Keys.onPressed: {
            if (!aboutWindow.isCtrlShift(event))
                return
            switch (event.key) {
            case Qt.Key_V:
                appUi.createConfirmDialog(aboutWindow, { title: qsTr("Version Information"),
                                                         content: qrLoginModel.versionDetail(),
                                                         keyWrap: keyItem })
                break
            case Qt.Key_L:
                qrLoginModel.enterLogPath()
                break
            case Qt.Key_D:
                qrLoginModel.enterDataPath()
                break
            default:
                return
            }
            event.accepted = true
        }

        Column {
            id: items
            anchors.horizontalCenter: parent.horizontalCenter
            y: appUi.dpiScaling(28)

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: appUi.dpiScaling(80)
                height: appUi.dpiScaling(80)
                sourceSize: Qt.size(width, height)
                source: "qrc:/loginlogo.svg"
            }

            Text {
                objectName: "version"
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: appUi.dpiScaling(13)
                text: productFunc.zhName + " " + updateModel.version
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Text {
                objectName: "versionDate"
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: appUi.dpiScaling(5)
                text: updateModel.versionDate
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Repeater {
                model: [
                    { name: "checkVersionButton", gap: 16 },
                    { name: "copyright", gap: 13 },
                    { name: "logUploadButton", gap: 13 }
                ]

                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: button.width
                    height: button.height + appUi.dpiScaling(modelData.gap)

                    Parts.NormalButton {
                        id: button
                        objectName: modelData.name
                        y: appUi.dpiScaling(modelData.gap)
                        btnWidth: 104
                        btnHeight: 32
                        btnFontSize: 14
                        btnBgColor: "white"
                        btnBgColorHoverd: Constants.colors.neuterColor5
                        btnTextColor: Constants.colors.neuterColor0
                        btnTextColorHoverd: Constants.colors.neuterColor0
                        btnHasborder: true
                        btnBorderColor: Constants.colors.neuterColor3
                        btnText: index === 0 ? qsTr("Update")
                                 : index === 1 ? qsTr("Third party copyright")
                                 : settingModel.logUploading ? qsTr("Log uploading") : qsTr("Upload log")
                        btnDisabled: index === 2 && settingModel.logUploading
                        btnClickFn: function() {
                            if (index === 0) {
                                aboutWindow.activeCheck = true
                                updateModel.checkVersion()
                            } else if (index === 1) {
                                settingModel.thirdpartCopyRight()
                            } else {
                                aboutWindow.askUploadLog()
                            }
                        }

                        Image {
                            objectName: "newBadge"
                            visible: index === 0 && updateModel.hasNew
                            x: parent.width / 2 + appUi.dpiScaling(42)
                            y: appUi.dpiScaling(4)
                            width: appUi.dpiScaling(23)
                            height: appUi.dpiScaling(15)
                            sourceSize: Qt.size(width, height)
                            source: "qrc:/newversion.svg"
                        }
                    }
                }
            }

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: appUi.dpiScaling(394)
                height: appUi.dpiScaling(24 + 1)

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Constants.colors.neuterColor3
                }
            }
        }

        Text {
            objectName: "notice"
            anchors.horizontalCenter: parent.horizontalCenter
            // 45 below the last button, that is 20 below the line.
            y: items.y + items.height + appUi.dpiScaling(20)
            text: qsTr("Copyright © Harbrook. All rights reserved.")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(12)
            color: Constants.colors.neuterColor1
        }
    }
}
