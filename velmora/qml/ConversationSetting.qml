// The side panel of a conversation that is not a group: the partner's portrait and name,
// the switches that pin and mute the conversation, and clearing its record.
import QtQuick 2.11
import "parts" as Parts
import "js/constants.js" as Constants

Rectangle {
    id: managepanel

    readonly property bool notification: dialogFunc.isNotification(dialogModel.activeType)
    // The rows: switches (type 1) and an action (type 0). Kept as script values: the view's
    // model would drop their functions.
    property var entries: [
        { title: qsTr("Conversation to top"), type: 1, tips: "", ownerfn: false,
            status: dialogModel.activeTop, setfn: managepanel.setTop },
        { title: qsTr("No distrub"), type: 1, tips: "", ownerfn: false,
            status: dialogModel.activeSilent, setfn: managepanel.setNoDisturb },
        { title: managepanel.notification ? qsTr("Clear notice content") : qsTr("Clear record"),
            type: 0, tips: "", ownerfn: false, status: false, setfn: managepanel.askClear }
    ]

    function setTop(value) {
        appUi.log("set istop to ", value)
        dialogModel.markTop(value)
    }

    function setNoDisturb(value) {
        appUi.log("set isnodistrub to ", value)
        dialogModel.markNoDisturb(value)
    }

    function askClear() {
        var confirm = appUi.createConfirmDialog(mainWindow, {
            cancelEnabled: true,
            content: qsTr("Clear chat record?")
        })
        if (confirm)
            confirm.accepted.connect(function() { dialogModel.clearDialog() })
    }

    width: appUi.dpiScaling(255)
    color: "white"

    // Clicks stay on the panel.
    MouseArea {
        anchors.fill: parent
    }

    Rectangle {
        width: 1
        height: parent.height
        color: Constants.colors.neuterColor3
    }

    Row {
        x: appUi.dpiScaling(16)
        y: appUi.dpiScaling(24)
        width: parent.width - appUi.dpiScaling(32)
        height: appUi.dpiScaling(56)
        spacing: appUi.dpiScaling(8)

        Parts.WanePortrait {
            objectName: "partnerPortrait"
            anchors.verticalCenter: parent.verticalCenter
            portwidth: appUi.dpiScaling(32)
            portimg: dialogModel.activeAvatar

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (rightcontent.item)
                        rightcontent.item.showSender(dialogModel.activeId)
                }
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - appUi.dpiScaling(40)
            clip: true
            text: dialogModel.activeName
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }
    }

    ListView {
        id: setitem
        objectName: "setitem"
        y: appUi.dpiScaling(80)
        x: appUi.dpiScaling(16)
        width: parent.width - appUi.dpiScaling(32)
        height: appUi.dpiScaling(56) * count
        interactive: false
        model: managepanel.entries.length

        delegate: Item {
            id: entry
            objectName: "setting" + index

            readonly property var setting: managepanel.entries[index]
            property bool completed: false

            width: setitem.width
            height: appUi.dpiScaling(56)
            Component.onCompleted: completed = true

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width * 0.7
                text: entry.setting.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            MouseArea {
                anchors.fill: parent
                visible: entry.setting.type === 0
                cursorShape: Qt.PointingHandCursor
                onClicked: entry.setting.setfn()
            }

            Parts.SwitchButton {
                objectName: "switch"
                visible: entry.setting.type === 1
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                btnstatus: entry.setting.status
                // Only a change the user makes: neither the state set at creation nor one
                // that follows the model.
                onBtnstatusChanged: {
                    if (entry.completed && visible && btnstatus !== entry.setting.status)
                        entry.setting.setfn(btnstatus)
                }
            }
        }
    }
}
