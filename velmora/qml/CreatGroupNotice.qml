// The internal-group window: a new group whose members all belong to the user's
// organisations may become an internal group of one of them, or stay a normal group.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls 2.4 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: creatGroupNotice

    property string groupName: ""
    property var groupMembers: []
    property string dialogtitle: qsTr("Tip")
    property string dialogtxt: qsTr("Current group members are all internal users,can be upgraded to internal group,has more security features,are you sure to upgrade?")
    property string ensurebtn: qsTr("Yes")
    property string cancelbtn: qsTr("Cancel")
    property int scrollBarRule: 5
    property int hasSelected: 0
    // The organisation ids in the order of the model's map, and their names.
    readonly property var enterpriseIds: Object.keys(groupModel.company || {})
    readonly property var enterpriseList: enterpriseIds.map(function(id) {
        return { name: groupModel.company[id] }
    })
    readonly property int listRows: enterpriseList.length > 1 ? Math.min(enterpriseList.length, scrollBarRule) : 0
    property var ensurefn: function(entId) {
        appUi.log("you clicked ensure and selected ", entId)
        groupModel.createEnterGroup(groupName, groupMembers, entId)
        appUi.closeDynamicWindows(creatGroupNotice.name)
    }
    property var cancelfn: function() {
        appUi.log("you clicked cancel ,choose normal group")
        groupModel.createNormalGroup(groupName, groupMembers)
        appUi.closeDynamicWindows(creatGroupNotice.name)
    }

    name: "enterpriseGroupTipWindow"
    windowTitle: dialogtitle
    resizable: false
    modality: Qt.WindowModal
    realWidth: appUi.dpiScaling(Constants.window.creatGroupNotice.width)
    realHeight: appUi.dpiScaling(Constants.window.creatGroupNotice.height + 32 * listRows)

    content: Item {
        anchors.fill: parent

        Text {
            id: title
            x: appUi.dpiScaling(24)
            height: appUi.dpiScaling(24)
            verticalAlignment: Text.AlignVCenter
            text: creatGroupNotice.dialogtitle
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        Text {
            id: notice
            x: appUi.dpiScaling(24)
            anchors.top: title.bottom
            anchors.topMargin: appUi.dpiScaling(16)
            width: parent.width - appUi.dpiScaling(48)
            height: appUi.dpiScaling(70)
            text: creatGroupNotice.dialogtxt
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.1
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor1
        }

        C1.ExclusiveGroup {
            id: radioGroup
        }

        ListView {
            id: enterpriseView
            objectName: "enterpriseView"
            visible: creatGroupNotice.enterpriseList.length > 1
            x: appUi.dpiScaling(24)
            anchors.top: notice.bottom
            anchors.topMargin: appUi.dpiScaling(12)
            width: notice.width
            height: appUi.dpiScaling(32) * creatGroupNotice.listRows - appUi.dpiScaling(7)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            spacing: appUi.dpiScaling(7)
            model: visible ? creatGroupNotice.enterpriseList.length : 0
            C2.ScrollBar.vertical: C2.ScrollBar {
                objectName: "enterpriseScrollBar"
                visible: creatGroupNotice.enterpriseList.length > creatGroupNotice.scrollBarRule
                policy: C2.ScrollBar.AlwaysOn
                contentItem: Rectangle {
                    implicitWidth: appUi.dpiScaling(6)
                    radius: appUi.dpiScaling(3)
                    color: Constants.colors.neuterColor2
                }
            }

            delegate: Parts.CustomRadioButton {
                objectName: "enterprise" + index
                height: appUi.dpiScaling(25)
                wrapWidth: Math.round((enterpriseView.width - appUi.dpiScaling(16)) / appUi.currDpiScaling)
                txt: creatGroupNotice.enterpriseList[index].name
                radiogroup: radioGroup
                checkstatus: index === creatGroupNotice.hasSelected
                itemsign: index
                changedfn: function(position) { creatGroupNotice.hasSelected = position }
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(16)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: appUi.dpiScaling(16)
            width: appUi.dpiScaling(192)
            height: appUi.dpiScaling(32)
            layoutDirection: Qt.RightToLeft
            spacing: appUi.dpiScaling(16)

            Parts.NormalButton {
                objectName: "ensureButton"
                btnWidth: 88
                btnHeight: 32
                btnText: creatGroupNotice.ensurebtn
                btnClickFn: function() {
                    var id = creatGroupNotice.enterpriseIds[creatGroupNotice.hasSelected]
                    creatGroupNotice.ensurefn(Number(id))
                }
            }

            Parts.NormalButton {
                objectName: "cancelButton"
                btnWidth: 88
                btnHeight: 32
                btnHasborder: true
                btnBorderColor: Constants.colors.neuterColor3
                btnText: creatGroupNotice.cancelbtn
                btnTextColor: Constants.colors.neuterColor0
                btnTextColorHoverd: Constants.colors.neuterColor0
                btnBgColor: Constants.colors.neuterColor4
                btnBgColorHoverd: Constants.colors.neuterColor5
                btnClickFn: function() { creatGroupNotice.cancelfn() }
            }
        }
    }
}
