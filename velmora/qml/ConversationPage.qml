// The right column while a conversation is shown: a header with the partner's portrait and
// name and the settings button that toggles the side panel, and below it the message list
// with its composer, or the cards of the notification conversation. Files dropped on the
// page go to the file-sending window.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW
import "parts" as Parts
import "js/constants.js" as Constants

Rectangle {
    id: comtactMess

    // The context menu that is open; the message list replaces it.
    property var contentMenu: initialMenu

    // A contact's card; nothing for a deregistered account. The card's "send message"
    // loads the conversation into `panel` when given.
    function showContact(accountId, panel) {
        if (mainWindow.isCanceledUser(accountId))
            return
        contactDetailModel.activateContactPanel(accountId)
        var properties = { accountId: String(accountId) }
        if (panel)
            properties.messagePanel = panel
        appUi.createContactsWindow(properties, mainWindow)
    }

    // A left click on the portrait of a message (or of the partner in the side panel).
    function showSender(accountId) {
        mainWindow.crumb = 0
        showContact(accountId, mainWindow.rightcontent)
    }

    // Opens or closes the side panel of the conversation: the group settings for a group,
    // the conversation settings for any other.
    function toggleSettings() {
        var id = dialogModel.activeId
        if (dialogFunc.isGroup(dialogModel.activeType)) {
            if (mainWindow.crumb !== 10) {
                groupDetailModel.loadGroupDetail(id, true)
                groupSearchingModel.activateGroup(id)
            }
            mainWindow.crumb = mainWindow.crumb === 10 ? 0 : 10
        } else {
            mainWindow.crumb = mainWindow.crumb === 11 ? 0 : 11
        }
        mainWindow.placeSidePanel()
    }

    color: "transparent"

    Parts.RightKeyMenu {
        id: initialMenu
    }

    DropArea {
        anchors.fill: parent
        onDropped: {
            appUi.log("Dragged " + drop.urls.length + " files")
            sendFilesModel.chooseFiles(drop.urls)
        }
    }

    Rectangle {
        id: headerbar
        objectName: "headerbar"
        width: parent.width
        height: appUi.dpiScaling(80)
        color: Constants.colors.neuterColor5

        Row {
            id: titleRow
            anchors.left: parent.left
            anchors.leftMargin: appUi.dpiScaling(16)
            anchors.bottom: parent.bottom
            height: appUi.dpiScaling(56)
            width: parent.width - morefn.width - appUi.dpiScaling(16)

            Item {
                id: topvactorwrap
                objectName: "topvactorwrap"
                width: appUi.dpiScaling(32)
                height: parent.height

                Parts.WanePortrait {
                    anchors.verticalCenter: parent.verticalCenter
                    portwidth: appUi.dpiScaling(32)
                    portimg: dialogModel.activeAvatar
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: dialogFunc.isP2P(dialogModel.activeType)
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: comtactMess.showContact(dialogModel.activeId)
                }
            }

            Text {
                id: talkto
                objectName: "talkto"
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: appUi.dpiScaling(10)
                width: Math.min(implicitWidth, titleRow.width - topvactorwrap.width
                                - enterpriseicon.parent.width - appUi.dpiScaling(100))
                text: dialogModel.activeName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            // The enterprise mark, 5 right of the name; no width while hidden.
            Item {
                width: enterpriseicon.visible ? appUi.dpiScaling(31) : 0
                height: parent.height

                Image {
                    id: enterpriseicon
                    objectName: "enterpriseicon"
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(5)
                    visible: dialogModel.activeEnterpriseGroup
                    width: appUi.dpiScaling(26)
                    height: appUi.dpiScaling(15)
                    source: "qrc:/groupIcon.svg"
                }
            }
        }

        Item {
            id: morefn
            objectName: "morefn"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: appUi.dpiScaling(56)
            height: appUi.dpiScaling(56)
            visible: !dialogFunc.isSelf(dialogModel.activeType)

            Image {
                anchors.right: parent.right
                anchors.rightMargin: appUi.dpiScaling(16)
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(16)
                height: appUi.dpiScaling(3)
                source: moreArea.containsMouse ? "qrc:/chatset_active.svg" : "qrc:/chatset.svg"
            }

            MouseArea {
                id: moreArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: comtactMess.toggleSettings()
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Constants.colors.neuterColor3
        }
    }

    Loader {
        id: conversationView
        objectName: "conversationView"
        readonly property int activeType: dialogModel.activeType
        anchors.top: headerbar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        // A page opened on a notification conversation starts with its cards.
        source: activeType === 10 ? "./NoticeModule.qml" : "./MessageModule.qml"
    }
}
