// The shortcut keys: the keys that send a public and a private message, and the choice of
// the sending key. The first box lies over the choice; clicks pass through it.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: shortcutKey

    readonly property bool pubPriv: productFunc.featurePubPrivSupport

    // The names keep clear of the window's divider on their left.
    Column {
        x: appUi.dpiScaling(16)
        width: appUi.dpiScaling(114) - x

        Repeater {
            model: [qsTr("Send public message"), qsTr("Send private message")]

            Text {
                height: appUi.dpiScaling(36)
                verticalAlignment: Text.AlignVCenter
                text: modelData
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor1
            }
        }
    }

    Item {
        x: appUi.dpiScaling(114)
        y: appUi.dpiScaling(3)
        width: parent.width - x
        height: parent.height - y

        Row {
            objectName: "sendKeyRow"
            height: appUi.dpiScaling(30)
            spacing: appUi.dpiScaling(30)

            C1.ExclusiveGroup {
                id: sendKeyGroup
            }

            Repeater {
                model: ["Enter", "Ctrl+Enter"]

                Parts.CustomRadioButton {
                    objectName: "sendKey" + index
                    anchors.verticalCenter: parent.verticalCenter
                    txt: modelData
                    itemsign: modelData
                    radiogroup: sendKeyGroup
                    checkstatus: settingModel.sendShortcut === modelData
                    changedfn: function(itemsign) {
                        settingModel.sendShortcut = itemsign
                    }
                }
            }
        }

        Repeater {
            model: [settingModel.sendPublicShortcut, settingModel.sendPrivateShortcut]

            Rectangle {
                objectName: "shortcutBox" + index
                visible: shortcutKey.pubPriv
                y: index * appUi.dpiScaling(30 + 14)
                width: appUi.dpiScaling(200)
                height: appUi.dpiScaling(30)
                radius: 3
                border.width: 1
                border.color: Constants.colors.neuterColor3
                color: Constants.colors.neuterColor5

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(10)
                    text: modelData
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
            }
        }
    }
}
