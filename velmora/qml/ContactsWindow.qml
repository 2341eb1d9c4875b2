// The contact card: a small window-modal window with a person's avatar, names and details
// (from contactDetailModel, which the opener loaded with activateContactPanel) and a "Send
// Message" button that opens the conversation with that person.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: contactsDetails

    property string accountId: ""
    property var messagePanel: null
    readonly property bool hasCard: accountId !== ""
    property string userPortrait: hasCard ? contactDetailModel.portrait : ""
    property string mainName: hasCard ? contactDetailModel.mainName : ""
    property string nickName: hasCard ? contactDetailModel.otherName : ""
    property int panelType: hasCard ? contactDetailModel.panelType : -1
    property int enterpriseCount: hasCard ? contactDetailModel.count : 0
    property var detailsModel: contactDetailModel

    function isOwnAccount() {
        return accountId === String(profileModel.account)
    }

    function hideMessageBtn() {
        return isOwnAccount() || panelType === 2
    }

    function closeCard() {
        appUi.closeDynamicWindows(name)
    }

    function sendMessage() {
        var account = accountId
        var panel = messagePanel
        var activePartner = dialogModel.activeType === 1 && String(dialogModel.activeId) === account
        var own = isOwnAccount()
        closeCard()
        if (own || activePartner)
            return
        dialogListModel.activateP2PDialog(account)
        if (panel)
            panel.source = "qrc:/ConversationPage.qml"
    }

    function openPortrait() {
        appUi.createMediaWindow({
            normalContentType: -1,
            permission: 2,
            attachment: { width: Constants.window.portrait.width,
                          height: Constants.window.portrait.height,
                          path: "" }
        })
        closeCard()
    }

    name: "contactsWindow"
    resizable: false
    modality: Qt.WindowModal
    realWidth: appUi.dpiScaling(Constants.window.contacts.width)
    realHeight: appUi.dpiScaling(Constants.window.contacts.height)

    content: Rectangle {
        id: card
        objectName: "card"
        anchors.fill: parent
        color: "white"
        clip: true

        Item {
            id: head
            x: appUi.dpiScaling(32)
            width: parent.width - appUi.dpiScaling(64)
            height: appUi.dpiScaling(56)

            Parts.WanePortrait {
                id: portrait
                anchors.verticalCenter: parent.verticalCenter
                portwidth: appUi.dpiScaling(32)
                portimg: contactsDetails.userPortrait

                MouseArea {
                    id: portraitArea
                    objectName: "portraitArea"
                    anchors.fill: parent
                    enabled: contactsDetails.userPortrait !== ""
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: contactsDetails.openPortrait()
                }
            }

            Column {
                anchors.left: portrait.right
                anchors.leftMargin: appUi.dpiScaling(12)
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter

                Row {
                    width: parent.width
                    spacing: appUi.dpiScaling(3)

                    Text {
                        id: mainNameText
                        objectName: "mainNameText"
                        width: Math.min(implicitWidth, parent.width - unactivated.width - parent.spacing)
                        text: contactsDetails.mainName
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        elide: Text.ElideRight
                        font.pixelSize: appUi.dpiScaling(18)
                        color: Constants.colors.neuterColor0

                        MouseArea {
                            id: mainNameArea
                            anchors.fill: parent
                            hoverEnabled: mainNameText.truncated
                        }

                        Library.ToolTip {
                            visible: mainNameArea.containsMouse && mainNameText.truncated
                            tip: contactsDetails.mainName
                        }
                    }

                    Text {
                        id: unactivated
                        objectName: "unactivated"
                        visible: contactsDetails.hasCard && !contactDetailModel.active
                        anchors.verticalCenter: mainNameText.verticalCenter
                        text: qsTr("(Unactivated)")
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(12)
                        color: Constants.colors.neuterColor1
                    }
                }

                Text {
                    id: nickNameText
                    objectName: "nickNameText"
                    visible: contactsDetails.nickName !== ""
                    width: parent.width
                    text: qsTr("Nick Name:") + contactsDetails.nickName
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    elide: Text.ElideRight
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor1

                    MouseArea {
                        id: nickNameArea
                        anchors.fill: parent
                        hoverEnabled: nickNameText.truncated
                    }

                    Library.ToolTip {
                        visible: nickNameArea.containsMouse && nickNameText.truncated
                        tip: contactsDetails.nickName
                    }
                }
            }
        }

        ListView {
            id: searchlistView
            objectName: "searchlistView"
            anchors.top: head.bottom
            anchors.left: head.left
            anchors.right: head.right
            anchors.bottom: buttonArea.top
            clip: true
            model: contactsDetails.detailsModel
            section.property: "title"
            section.delegate: Item {
                width: searchlistView.width
                height: appUi.dpiScaling(44)

                Text {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    text: section
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    elide: Text.ElideRight
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
            }
            delegate: Item {
                id: detailRow

                readonly property bool last: index === searchlistView.count - 1
                // A cut-off line other than the first wraps onto a second line.
                readonly property bool wraps: index > 0 && lineMetrics.advanceWidth > width

                width: searchlistView.width
                height: appUi.dpiScaling(32 + (wraps ? 10 : 0)) + (last ? searchlistView.endSpace : 0)

                TextMetrics {
                    id: lineMetrics
                    font: detailText.font
                    text: detailText.text
                }

                Text {
                    id: detailText
                    width: parent.width
                    height: appUi.dpiScaling(detailRow.wraps ? 42 : 32)
                    verticalAlignment: Text.AlignVCenter
                    text: model.data || ""
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    wrapMode: detailRow.wraps ? Text.Wrap : Text.NoWrap
                    maximumLineCount: detailRow.wraps ? 2 : 1
                    elide: Text.ElideRight
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
            }

            // The blank space under the last line.
            readonly property real endSpace: appUi.dpiScaling(24)
            // Whether some line does not fit (the blank under the last one may).
            readonly property bool overflows: contentHeight - endSpace > height

            // In the right margin, clear of the lines and the fade; shown whenever some line
            // does not fit, so a card says so before it is scrolled.
            C2.ScrollBar.vertical: C2.ScrollBar {
                objectName: "detailsScrollBar"
                parent: card
                anchors.left: searchlistView.right
                anchors.top: searchlistView.top
                anchors.bottom: searchlistView.bottom
                policy: searchlistView.overflows ? C2.ScrollBar.AlwaysOn : C2.ScrollBar.AlwaysOff
            }
        }

        // Fades the list's end into the button area while lines lie below it; once the last
        // line is in view, nothing covers it.
        Rectangle {
            objectName: "listFade"
            visible: searchlistView.contentY + searchlistView.height
                     < searchlistView.originY + searchlistView.contentHeight - searchlistView.endSpace
            anchors.bottom: searchlistView.bottom
            anchors.left: searchlistView.left
            anchors.right: searchlistView.right
            height: appUi.dpiScaling(44)
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#00FFFFFF" }
                GradientStop { position: 1.0; color: "white" }
            }
        }

        Item {
            id: buttonArea
            anchors.bottom: parent.bottom
            anchors.bottomMargin: appUi.dpiScaling(24)
            width: parent.width
            // The list reaches down to the button: the blank under its last line (or the fade
            // while it is scrolled) keeps the lines off the button.
            height: sendButton.visible ? sendButton.height : -appUi.dpiScaling(15)

            Parts.NormalButton {
                id: sendButton
                objectName: "sendButton"
                visible: !contactsDetails.hideMessageBtn()
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                btnWidth: 120
                btnHeight: 32
                btnText: qsTr("Send Message")
                btnClickFn: function() {
                    contactsDetails.sendMessage()
                }
            }
        }
    }
}
