// The address book's right-hand page: the details of the node the tree activated (an
// organisation, a sector, a staff member, a group, a friend or a section of the tree), read
// from addressbookDetailModel, with "Send Message" for people and groups. The page follows
// the model's panel type. It reaches the main window by the ids `mainWindow` and
// `rightcontent`.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "parts" as Parts
import "js/constants.js" as Constants

Rectangle {
    id: comtactMess

    readonly property int panelType: addressbookDetailModel.panelType

    // The panel of a panel type; none for a type outside the table.
    function selectpanle(type) {
        switch (type) {
        case 0: case 3: case 5: case 7:
            return commonpanel
        case 1:
            return partpanel
        case 2:
            return staffpanel
        case 4:
            return grouppanel
        case 6:
            return friendpanel
        case 8:
            return noaccesspanel
        }
        return undefined
    }

    // The picture of the common panel.
    function getIcon() {
        switch (panelType) {
        case 0:
            return addressbookDetailModel.portrait !== "" ? addressbookDetailModel.portrait
                                                          : "qrc:/frametree.svg"
        case 3:
            return "qrc:/groupchat.svg"
        case 5: case 7:
            return "qrc:/friend.svg"
        }
        return ""
    }

    function countText() {
        return addressbookDetailModel.count + (panelType === 3 ? qsTr("Chat Groups") : qsTr("People"))
    }

    function isOwnAccount() {
        return addressbookDetailModel.accountId === profileModel.account
    }

    // The person header: a friend without a name goes by the nickname, and then has no
    // nickname line; an unactivated staff member says so in place of the nickname.
    function headerName() {
        if (panelType === 6 && addressbookDetailModel.mainName === "")
            return addressbookDetailModel.otherName
        return addressbookDetailModel.mainName
    }

    function nickLine() {
        if (panelType === 2 && !addressbookDetailModel.accountActive)
            return qsTr("Unactivated")
        return qsTr("Nick Name:") + addressbookDetailModel.otherName
    }

    function nickShown() {
        if (panelType === 6)
            return addressbookDetailModel.mainName !== ""
        return !addressbookDetailModel.accountActive || addressbookDetailModel.otherName !== ""
    }

    function sendShown() {
        return panelType === 6 || !isOwnAccount()
    }

    function sendEnabled() {
        return panelType !== 4 || addressbookDetailModel.accountId !== 0
    }

    function sendMessage() {
        if (panelType === 4)
            dialogListModel.activateGroupDialog(addressbookDetailModel.accountId)
        else
            dialogListModel.activateP2PDialog(addressbookDetailModel.accountId)
        mainWindow.middlepanel = 0
        rightcontent.source = "qrc:/ConversationPage.qml"
    }

    // The large portrait in the media viewer, which reads it from the model itself.
    function openPortrait() {
        if (addressbookDetailModel.portrait === "")
            return
        appUi.createMediaWindow({
            normalContentType: -2,
            permission: 2,
            attachment: { width: Constants.window.portrait.width,
                          height: Constants.window.portrait.height,
                          path: "" }
        })
    }

    color: Constants.colors.neuterColor4

    Loader {
        id: contactpanelwrap
        objectName: "contactpanelwrap"
        anchors.fill: parent
        sourceComponent: comtactMess.selectpanle(comtactMess.panelType) || null
    }

    // "5人" between two short rules; "3个群聊" for the group-chats section.
    Component {
        id: countLine

        Item {
            objectName: "countLine"
            width: countText.implicitWidth + appUi.dpiScaling(64)
            height: appUi.dpiScaling(20)

            Rectangle {
                anchors.right: countText.left
                anchors.rightMargin: appUi.dpiScaling(16)
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(16)
                height: appUi.dpiScaling(1)
                color: Constants.colors.neuterColor3
            }

            Text {
                id: countText
                objectName: "countText"
                anchors.centerIn: parent
                text: comtactMess.countText()
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor0
            }

            Rectangle {
                anchors.left: countText.right
                anchors.leftMargin: appUi.dpiScaling(16)
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(16)
                height: appUi.dpiScaling(1)
                color: Constants.colors.neuterColor3
            }
        }
    }

    // The round avatar of a person or group; a click on a set portrait opens it large.
    Component {
        id: clickablePortrait

        Parts.WanePortrait {
            objectName: "portrait"
            portwidth: appUi.dpiScaling(64)
            portimg: addressbookDetailModel.portrait

            MouseArea {
                objectName: "portraitArea"
                anchors.fill: parent
                enabled: addressbookDetailModel.portrait !== ""
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: comtactMess.openPortrait()
            }
        }
    }

    // The 96-high strip at the bottom with "Send Message".
    Component {
        id: sendStrip

        Item {
            height: appUi.dpiScaling(96)

            Parts.NormalButton {
                objectName: "sendButton"
                anchors.centerIn: parent
                visible: comtactMess.sendShown()
                btnDisabled: !comtactMess.sendEnabled()
                btnWidth: 120
                btnHeight: 40
                btnRadius: Constants.radius
                btnText: qsTr("Send Message")
                btnClickFn: function() {
                    comtactMess.sendMessage()
                }
            }
        }
    }

    // The 195-high head of a staff member or friend: avatar, name and nickname line.
    Component {
        id: personHeader

        Item {
            height: appUi.dpiScaling(195)

            Loader {
                id: headPortrait
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(40)
                sourceComponent: clickablePortrait
            }

            Text {
                id: headName
                objectName: "mainName"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: headPortrait.bottom
                anchors.topMargin: appUi.dpiScaling(16)
                width: Math.min(implicitWidth, parent.width - appUi.dpiScaling(200))
                text: comtactMess.headerName()
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                font.pixelSize: appUi.dpiScaling(18)
                color: Constants.colors.neuterColor0
            }

            Text {
                objectName: "nickLine"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: headName.bottom
                anchors.topMargin: appUi.dpiScaling(6)
                width: Math.min(implicitWidth, parent.width - appUi.dpiScaling(200))
                visible: comtactMess.nickShown()
                text: comtactMess.nickLine()
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                font.pixelSize: appUi.dpiScaling(14)
                color: comtactMess.panelType === 6 ? Constants.colors.neuterColor0
                                                   : Constants.colors.neuterColor1
            }
        }
    }

    Component {
        id: commonpanel

        Rectangle {
            objectName: "commonpanel"
            color: Constants.colors.neuterColor4

            Loader {
                id: commonCount
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height / 2 + appUi.dpiScaling(8)
                sourceComponent: countLine
            }

            Text {
                objectName: "mainName"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: commonCount.top
                anchors.bottomMargin: appUi.dpiScaling(28)
                width: parent.width - appUi.dpiScaling(100)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: addressbookDetailModel.mainName
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(18)
                color: Constants.colors.neuterColor0
            }

            Parts.WanePortrait {
                objectName: "portrait"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: commonCount.top
                anchors.bottomMargin: appUi.dpiScaling(72)
                portwidth: appUi.dpiScaling(80)
                portimg: comtactMess.getIcon()
            }
        }
    }

    Component {
        id: partpanel

        Rectangle {
            objectName: "partpanel"
            color: Constants.colors.neuterColor4

            Text {
                id: sectorName
                objectName: "mainName"
                anchors.centerIn: parent
                width: parent.width - appUi.dpiScaling(100)
                height: Math.max(appUi.dpiScaling(26), implicitHeight)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                text: addressbookDetailModel.mainName
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(18)
                color: Constants.colors.neuterColor0
            }

            Text {
                id: enterprise
                objectName: "enterpriseName"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: sectorName.top
                anchors.bottomMargin: appUi.dpiScaling(20)
                width: Math.min(implicitWidth, parent.width - appUi.dpiScaling(200))
                text: addressbookDetailModel.enterpriseName
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor1
            }

            Parts.WanePortrait {
                objectName: "portrait"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: sectorName.top
                anchors.bottomMargin: appUi.dpiScaling(56)
                portwidth: appUi.dpiScaling(80)
                portimg: "qrc:/partnode.svg"
            }

            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: sectorName.bottom
                anchors.topMargin: appUi.dpiScaling(24)
                sourceComponent: countLine
            }
        }
    }

    Component {
        id: staffpanel

        Rectangle {
            objectName: "staffpanel"
            color: Constants.colors.neuterColor4

            Loader {
                id: staffHeader
                width: parent.width
                sourceComponent: personHeader
            }

            ListView {
                id: details
                objectName: "details"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: staffHeader.bottom
                anchors.topMargin: appUi.dpiScaling(16)
                width: parent.width - appUi.dpiScaling(80)
                height: parent.height - staffHeader.height - appUi.dpiScaling(96 + 40)
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                model: addressbookDetailModel
                section.property: "title"
                section.criteria: ViewSection.FullString
                section.delegate: Item {
                    width: details.width
                    height: appUi.dpiScaling(44)

                    Text {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: appUi.dpiScaling(32)
                        text: section
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        elide: Text.ElideRight
                        font.bold: true
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor0
                    }
                }
                delegate: Item {
                    width: details.width
                    height: appUi.dpiScaling(32) + (index === details.count - 1 ? details.endSpace : 0)

                    Text {
                        objectName: "detailText"
                        width: parent.width
                        height: appUi.dpiScaling(32)
                        verticalAlignment: Text.AlignVCenter
                        text: model.data || ""
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        elide: Text.ElideRight
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor0
                    }
                }

                // The blank space under the last line.
                readonly property real endSpace: appUi.dpiScaling(24)

                C2.ScrollBar.vertical: Parts.OverflowScrollBar {
                    objectName: "detailsScrollBar"
                    view: details
                    endSpace: details.endSpace
                    parent: details.parent
                    anchors.left: details.right
                    anchors.leftMargin: -appUi.dpiScaling(10)
                    anchors.top: details.top
                    anchors.bottom: details.bottom
                }
            }

            // The list's end fades into the button strip while lines lie below it.
            Parts.ListEndFade {
                objectName: "detailsFade"
                view: details
                endSpace: details.endSpace
                anchors.horizontalCenter: details.horizontalCenter
                anchors.bottom: details.bottom
                width: details.width - appUi.dpiScaling(10)
            }

            Loader {
                anchors.bottom: parent.bottom
                width: parent.width
                sourceComponent: sendStrip
            }
        }
    }

    Component {
        id: grouppanel

        Rectangle {
            objectName: "grouppanel"
            color: Constants.colors.neuterColor4

            Loader {
                id: groupCount
                anchors.centerIn: parent
                sourceComponent: countLine
            }

            Parts.WanePortrait {
                objectName: "portrait"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: groupCount.top
                anchors.bottomMargin: appUi.dpiScaling(72)
                portwidth: appUi.dpiScaling(64)
                portimg: addressbookDetailModel.portrait
            }

            Text {
                id: groupName
                objectName: "mainName"
                readonly property bool enterpriseGroup: addressbookDetailModel.groupType > 0
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.horizontalCenterOffset: enterpriseGroup ? -appUi.dpiScaling(20) : 0
                anchors.bottom: groupCount.top
                anchors.bottomMargin: appUi.dpiScaling(24)
                width: Math.min(implicitWidth, parent.width * 0.7)
                text: addressbookDetailModel.mainName
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                font.pixelSize: appUi.dpiScaling(18)
                color: Constants.colors.neuterColor0
            }

            Image {
                objectName: "groupBadge"
                visible: groupName.enterpriseGroup
                anchors.left: groupName.right
                anchors.leftMargin: appUi.dpiScaling(8)
                anchors.verticalCenter: groupName.verticalCenter
                anchors.verticalCenterOffset: appUi.dpiScaling(1)
                width: appUi.dpiScaling(26)
                height: appUi.dpiScaling(15)
                sourceSize: Qt.size(width, height)
                source: "qrc:/groupIcon.svg"
            }

            Loader {
                anchors.bottom: parent.bottom
                width: parent.width
                sourceComponent: sendStrip
            }
        }
    }

    Component {
        id: friendpanel

        Rectangle {
            objectName: "friendpanel"
            color: Constants.colors.neuterColor4

            Loader {
                id: friendHeader
                width: parent.width
                sourceComponent: personHeader
            }

            Row {
                objectName: "phoneRow"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: friendHeader.bottom
                anchors.topMargin: appUi.dpiScaling(16)
                width: parent.width - appUi.dpiScaling(80)
                spacing: appUi.dpiScaling(10)
                visible: addressbookDetailModel.phonenumber !== ""

                Text {
                    width: Math.max(implicitWidth, appUi.dpiScaling(40))
                    text: qsTr("Mobile Phone:")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor1
                }

                Text {
                    objectName: "phoneNumber"
                    text: addressbookDetailModel.phonenumber + "\u3000"
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
            }

            Loader {
                anchors.bottom: parent.bottom
                width: parent.width
                sourceComponent: sendStrip
            }
        }
    }

    Component {
        id: noaccesspanel

        Rectangle {
            objectName: "noaccesspanel"
            color: Constants.colors.neuterColor4

            Item {
                anchors.centerIn: parent
                width: appUi.dpiScaling(172)
                height: width

                Image {
                    id: noAccessImage
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: appUi.dpiScaling(128)
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/noAccess.png"
                }

                Text {
                    objectName: "noAccessText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: noAccessImage.bottom
                    anchors.topMargin: appUi.dpiScaling(8)
                    text: qsTr("No right to view,please contact administrator")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor1
                }
            }
        }
    }
}
