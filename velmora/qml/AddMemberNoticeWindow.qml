// The invitation window: members are invited to a group whose owner confirms invitations,
// and the user may give the owner a reason of at most 40 characters.
import QtQuick 2.11
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: addMemberNotice

    property var groupMember: []
    property var groupId: 0
    property string dialogtitle: qsTr("Tip")
    property string dialogtxt: qsTr("Group manager has enabled 'group chat invitation confirmation', invite friends into the group can describe the reason to group manager.(no more than 40 words)")
    property string ensurebtn: qsTr("Yes")
    property string cancelbtn: qsTr("Cancel")
    property bool hascancelbtn: true
    readonly property int reasonLimit: 40
    readonly property alias limitTip: limitTip
    property var ensurefn: function(topic) {
        appUi.log("add member message is ", topic)
        groupModel.inviteGroupMembersByConfirm(addMemberNotice.groupId, addMemberNotice.groupMember, topic)
        appUi.closeDynamicWindows(addMemberNotice.name)
    }
    property var cancelfn: function() {
        appUi.log("you clicked cancel")
        appUi.closeDynamicWindows(addMemberNotice.name)
    }

    name: "addMemberNoticeWindow"
    windowTitle: qsTr("Tip")
    resizable: false
    realWidth: appUi.dpiScaling(360)
    realHeight: appUi.dpiScaling(300)

    content: Item {
        anchors.fill: parent

        Item {
            id: titleStrip
            width: parent.width
            height: appUi.dpiScaling(30)

            Text {
                x: appUi.dpiScaling(20)
                anchors.verticalCenter: parent.verticalCenter
                text: addMemberNotice.dialogtitle
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Constants.colors.neuterColor0
                opacity: 0.12
            }
        }

        Item {
            id: noticeArea
            anchors.top: titleStrip.bottom
            anchors.topMargin: appUi.dpiScaling(10)
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - appUi.dpiScaling(40)
            height: appUi.dpiScaling(180)

            Text {
                id: notice
                width: parent.width
                text: addMemberNotice.dialogtxt
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.1
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Rectangle {
                anchors.top: notice.bottom
                anchors.topMargin: appUi.dpiScaling(10)
                width: parent.width
                height: appUi.dpiScaling(110)
                border.width: 1
                border.color: Constants.colors.neuterColor1

                Text {
                    objectName: "reasonPlaceholder"
                    visible: reason.length === 0
                    x: appUi.dpiScaling(4)
                    y: appUi.dpiScaling(4)
                    text: qsTr("Reason for the invitation")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }

                TextEdit {
                    id: reason
                    objectName: "reason"
                    anchors.fill: parent
                    anchors.margins: 1
                    textMargin: appUi.dpiScaling(3)
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    selectByMouse: true
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                    onLengthChanged: {
                        if (length <= addMemberNotice.reasonLimit)
                            return
                        remove(addMemberNotice.reasonLimit, length)
                        limitTip.visible = true
                        limitTimer.restart()
                    }
                }

                Library.ToolTip {
                    id: limitTip
                    objectName: "limitTip"
                    visible: false
                    timeout: -1
                    y: parent.height + appUi.dpiScaling(4)
                    tip: qsTr("Your input has reached the upper limit")
                }

                Timer {
                    id: limitTimer
                    interval: 2000
                    onTriggered: limitTip.visible = false
                }
            }
        }

        Row {
            anchors.top: noticeArea.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: appUi.dpiScaling(270)
            height: appUi.dpiScaling(35)
            layoutDirection: Qt.RightToLeft
            spacing: appUi.dpiScaling(20)

            Parts.NormalButton {
                objectName: "ensureButton"
                btnWidth: 90
                btnHeight: 30
                btnText: addMemberNotice.ensurebtn
                btnClickFn: function() { addMemberNotice.ensurefn(reason.text) }
            }

            Parts.NormalButton {
                objectName: "cancelButton"
                visible: addMemberNotice.hascancelbtn
                btnWidth: 90
                btnHeight: 30
                btnHasborder: true
                btnBorderColor: Constants.colors.neuterColor1
                btnText: addMemberNotice.cancelbtn
                btnTextColor: Constants.colors.neuterColor1
                btnTextColorHoverd: Constants.colors.neuterColor1
                btnBgColor: Constants.colors.neuterColor4
                btnBgColorHoverd: Constants.colors.neuterColor5
                btnClickFn: function() { addMemberNotice.cancelfn() }
            }
        }
    }
}
