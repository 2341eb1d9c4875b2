// The "My Account" page of the settings window: the user's name, avatar, phone number and
// organisations from profileModel, and "Log Out", which asks first and then closes the
// settings window and signs out.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtQuick.Window 2.11 as QW
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: personalDataPage

    property var personaldata: [
        { type: 0, title: qsTr("Phone Number"), value: profileModel.mobile + "\u3000" },
        { type: 2, title: qsTr("Organization"), value: profileModel.organizations }
    ]

    function logout() {
        var dialog = appUi.createConfirmDialog(QW.Window.window, {
            cancelEnabled: true,
            content: qsTr("After logging out, you will not be able to receive new messages.Are you sure log out?")
        })
        if (!dialog)
            return
        dialog.accepted.connect(function() {
            appUi.closeDynamicWindows("settingWindow")
            qrLoginModel.logout()
        })
    }

    Item {
        id: header
        objectName: "header"
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - appUi.dpiScaling(64)
        height: appUi.dpiScaling(32)

        Text {
            objectName: "nickName"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - parent.height
            text: profileModel.nickName
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        Parts.WanePortrait {
            anchors.right: parent.right
            portwidth: appUi.dpiScaling(32)
            portimg: profileModel.portrait
        }
    }

    ListView {
        id: rows
        objectName: "rows"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: header.bottom
        anchors.topMargin: appUi.dpiScaling(32)
        width: parent.width - appUi.dpiScaling(64)
        height: appUi.dpiScaling(200)
        clip: true
        interactive: false
        model: personalDataPage.personaldata

        delegate: Item {
            id: row
            objectName: "row" + modelData.type

            readonly property bool organizations: modelData.type === 2
            readonly property var orgList: organizations ? modelData.value : []

            width: rows.width
            height: !visible ? 0 : organizations ? orgView.height : appUi.dpiScaling(30)
            visible: !organizations || orgList.length > 0

            Text {
                id: rowTitle
                height: appUi.dpiScaling(30)
                verticalAlignment: Text.AlignVCenter
                text: modelData.title + "："
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor1
            }

            Text {
                objectName: "phone"
                visible: !row.organizations
                x: rowTitle.width + appUi.dpiScaling(20)
                height: appUi.dpiScaling(30)
                verticalAlignment: Text.AlignVCenter
                text: row.organizations ? "" : modelData.value
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            // Up to 4 organisations the list is as high as its lines; more scroll in 120.
            ListView {
                id: orgView
                objectName: "organizations"
                visible: row.organizations
                x: rowTitle.width + appUi.dpiScaling(20)
                width: parent.width - x
                height: count > 4 ? appUi.dpiScaling(120) : count * appUi.dpiScaling(32)
                clip: true
                interactive: count >= 4
                boundsBehavior: Flickable.StopAtBounds
                maximumFlickVelocity: 500
                model: row.orgList

                delegate: Text {
                    width: appUi.dpiScaling(250)
                    height: appUi.dpiScaling(32)
                    verticalAlignment: Text.AlignVCenter
                    text: modelData + "\u3000"
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    elide: Text.ElideRight
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                C2.ScrollBar.vertical: C2.ScrollBar {
                    objectName: "orgScrollBar"
                    visible: orgView.count > 4
                    policy: C2.ScrollBar.AlwaysOn
                    contentItem: Rectangle {
                        implicitWidth: appUi.dpiScaling(6)
                        radius: appUi.dpiScaling(3)
                        color: Constants.colors.neuterColor2
                    }
                }
            }
        }
    }

    Rectangle {
        id: logoutButton
        objectName: "logoutButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: appUi.dpiScaling(32)
        width: appUi.dpiScaling(88)
        height: appUi.dpiScaling(32)
        radius: Constants.radius
        color: logoutArea.containsMouse ? Constants.colors.neuterColor3 : "transparent"
        border.width: 1
        border.color: Constants.colors.neuterColor3

        Text {
            anchors.centerIn: parent
            text: qsTr("Log Out")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        MouseArea {
            id: logoutArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: personalDataPage.logout()
        }
    }
}
