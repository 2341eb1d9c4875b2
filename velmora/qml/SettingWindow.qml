// The settings window: the list of pages on the left, the selected page on the right. Pages
// are loaded one at a time; a change of page destroys the previous one.
import QtQuick 2.11
import "library" as Library
import "js/constants.js" as Constants

Library.Window {
    id: settingWindow

    property int activeset: 1
    readonly property var settingfn: [
        { type: 1, name: qsTr("My Account"), file: "PersonalData.qml" },
        { type: 2, name: qsTr("General"), file: "CommonSetting.qml" },
        { type: 3, name: qsTr("Message Notification"), file: "MessageNotice.qml" },
        { type: 4, name: qsTr("Shortcut Key"), file: "ShortcutKey.qml" }
    ]
    readonly property alias page: page

    resizable: false
    windowTitle: qsTr("Setting")
    realWidth: appUi.dpiScaling(Constants.window.setting.width)
    realHeight: appUi.dpiScaling(Constants.window.setting.height)

    content: Item {
        id: area
        anchors.fill: parent

        Item {
            id: header
            width: parent.width
            height: appUi.dpiScaling(56)

            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: appUi.dpiScaling(16)
                text: qsTr("Setting")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Constants.colors.neuterColor3
            }
        }

        Item {
            id: menuColumn
            y: header.height
            width: appUi.dpiScaling(112)
            height: parent.height - header.height

            Rectangle {
                id: columnLine
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Constants.colors.neuterColor3
            }

            Column {
                anchors.right: columnLine.left
                anchors.rightMargin: appUi.dpiScaling(14)
                width: appUi.dpiScaling(100)

                Repeater {
                    model: settingWindow.settingfn

                    Text {
                        objectName: "entry" + modelData.type
                        width: parent.width
                        height: appUi.dpiScaling(56)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: modelData.name
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: modelData.type === settingWindow.activeset ? Constants.colors.mainColor0
                                                                         : Constants.colors.neuterColor0

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                settingWindow.activeset = modelData.type
                                page.source = modelData.file
                            }
                        }
                    }
                }
            }
        }

        Loader {
            id: page
            objectName: "page"
            x: menuColumn.width
            y: header.height
            width: parent.width - menuColumn.width
            height: parent.height - appUi.dpiScaling(60)
            source: "PersonalData.qml"
        }
    }
}
