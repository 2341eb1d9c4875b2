// The file-sending window: the files waiting in sendFilesModel, the conversation they go
// to, and the buttons that send them publicly or privately. It closes after either choice.
import QtQuick 2.11
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: fileWindow

    property var bottomWindow: null
    readonly property int kPublicPerm: 1
    readonly property int kPrivatePerm: 2
    property var fileListModel: sendFilesModel.fileNameList
    readonly property int maxFiles: 10

    name: "fileWindow"
    windowTitle: productFunc.zhName
    resizable: false
    modality: Qt.WindowModal
    realWidth: appUi.dpiScaling(Constants.window.fileSend.width)
    realHeight: parts.height + appUi.dpiScaling(52)

    content: Rectangle {
        anchors.fill: parent
        color: Constants.colors.neuterColor4

        Column {
            id: parts
            width: parent.width

            Item {
                width: parent.width
                height: appUi.dpiScaling(56)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(16)
                    text: qsTr("send to")
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
            }

            Item {
                id: receiver
                width: parent.width
                height: appUi.dpiScaling(56)
                Parts.WanePortrait {
                    id: avatar
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(16)
                    portwidth: appUi.dpiScaling(32)
                    portimg: dialogModel.activeAvatar
                }
                Text {
                    id: activeName
                    objectName: "activeName"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: avatar.right
                    anchors.leftMargin: appUi.dpiScaling(8)
                    width: Math.min(implicitWidth, receiver.width - avatar.width - badge.width
                                                   - appUi.dpiScaling(100))
                    text: dialogModel.activeName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
                Image {
                    id: badge
                    objectName: "enterpriseBadge"
                    visible: dialogModel.activeEnterpriseGroup
                    anchors.left: activeName.right
                    anchors.leftMargin: appUi.dpiScaling(5)
                    anchors.verticalCenter: activeName.verticalCenter
                    anchors.verticalCenterOffset: appUi.dpiScaling(2)
                    width: visible ? appUi.dpiScaling(26) : 0
                    height: appUi.dpiScaling(15)
                    source: "qrc:/groupIcon.svg"
                }
            }

            Item {
                width: parent.width
                height: appUi.dpiScaling(32)
                Text {
                    objectName: "countLine"
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(16)
                    textFormat: Text.RichText
                    text: qsTr("has selected ") + "<font color=\"" + Constants.colors.mainColor0 + "\">"
                          + fileList.count + "</font>/" + fileWindow.maxFiles + qsTr(" files")
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }
            }

            Item {
                width: parent.width
                height: plate.height + appUi.dpiScaling(8)
                Rectangle {
                    id: plate
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: appUi.dpiScaling(8)
                    width: appUi.dpiScaling(296)
                    height: fileList.height + appUi.dpiScaling(12)
                    radius: Constants.radius
                    color: Constants.colors.neuterColor5
                }
                ListView {
                    id: fileList
                    objectName: "fileList"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: appUi.dpiScaling(20)
                    width: appUi.dpiScaling(296)
                    // 32 per file, the last one's spacing too: the plate's room below the last name.
                    height: count * appUi.dpiScaling(32)
                    interactive: false
                    spacing: appUi.dpiScaling(14)
                    model: fileWindow.fileListModel
                    delegate: Text {
                        x: appUi.dpiScaling(16)
                        width: fileList.width - appUi.dpiScaling(20)
                        height: appUi.dpiScaling(18)
                        text: modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(12)
                        color: Constants.colors.neuterColor0
                    }
                }
            }

            Item {
                id: btnWrap
                width: parent.width
                height: appUi.dpiScaling(60)

                // Sends the waiting files with that permission, unless the one-to-one
                // partner has deregistered; the window closes either way.
                function sendFileMessage(type) {
                    var activeType = dialogModel.activeType
                    if (dialogFunc.isGroup(activeType) || !dialogFunc.isCancellationUser(dialogModel.activeId)) {
                        sendFilesModel.sendSelectedFiles(type)
                    } else {
                        appUi.createConfirmDialog(fileWindow.bottomWindow, {
                            okLabel: qsTr("Sure"),
                            content: qsTr("The account has been cancelled,unable to send message")
                        })
                    }
                    appUi.closeDynamicWindows(fileWindow.name)
                }

                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(16)
                    anchors.verticalCenter: parent.verticalCenter
                    layoutDirection: Qt.RightToLeft
                    spacing: appUi.dpiScaling(16)

                    Parts.NormalButton {
                        objectName: "privateButton"
                        visible: !dialogFunc.isSelf(dialogModel.activeType)
                        btnWidth: 88
                        btnHeight: 32
                        btnText: qsTr("Private")
                        btnBgColor: Constants.colors.applyColorC0
                        btnBgColorHoverd: Constants.colors.applyColorC1
                        btnClickFn: function() { btnWrap.sendFileMessage(fileWindow.kPrivatePerm) }
                    }
                    Parts.NormalButton {
                        objectName: "publicButton"
                        btnWidth: 88
                        btnHeight: 32
                        btnText: qsTr("Public")
                        btnBgColor: Constants.colors.applyColorB0
                        btnBgColorHoverd: Constants.colors.applyColorB1
                        btnClickFn: function() { btnWrap.sendFileMessage(fileWindow.kPublicPerm) }
                    }
                    Parts.NormalButton {
                        objectName: "cancelButton"
                        btnWidth: 88
                        btnHeight: 32
                        btnHasborder: true
                        btnBorderColor: Constants.colors.neuterColor3
                        btnText: qsTr("Cancel")
                        btnTextColor: Constants.colors.neuterColor0
                        btnTextColorHoverd: Constants.colors.neuterColor0
                        btnBgColor: Constants.colors.neuterColor4
                        btnBgColorHoverd: Constants.colors.neuterColor5
                        btnClickFn: function() { appUi.closeDynamicWindows(fileWindow.name) }
                    }
                }
            }
        }
    }
}
