// The search hits of every search field. The searching screen loads this file into a Loader
// with the id `searchresult` (`searchtxt`, `hascheckbox`, `searchfrom` and the signal
// `pressEvent()` for Return). Hits of the main window's search (5) open the conversation;
// in selection mode (0, 1, 3, 4) they tick entries of the selection window `selectWindow`
// by the same ids as its tree; in the group settings' member search (6) the avatar opens
// the contact card. The main window is reached by the ids `mainWindow` and `rightcontent`.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "parts" as Parts
import "js/constants.js" as Constants

Rectangle {
    id: searchresultitem

    readonly property string searchtxt: searchresult.searchtxt
    readonly property bool hascheckbox: searchresult.hascheckbox
    property var hascheckedarr: []
    readonly property int hascheckedarrlength: hascheckbox ? selectWindow.checkedArrLength : 0
    readonly property int searchtype: searchresult.searchfrom
    readonly property bool groupSearch: searchtype === 4 || searchtype === 6
    // Staff hits come escaped with the matches marked; a group's members by their plain names.
    readonly property bool markedNames: !groupSearch
    readonly property int itemIdex: staffSearchingModel.chooseIndex
    readonly property int searchStatus: groupSearch ? 1 : staffSearchingModel.searchStatus

    // Whether the entry may not be picked in this selection.
    function barred(account) {
        switch (searchtype) {
        case 0:
            return forwardModel.isUnSelectable(account)
        case 1:
            return selectModel.isUnSelectable(account)
        case 3:
            return AddGroupModel.isUnSelectable(account)
        case 4:
            return account === profileModel.account
        }
        return false
    }

    // A hit of the main window's search: one's own account only gets a notice, an
    // unactivated one (0) nothing.
    function openConversation(account) {
        if (account === profileModel.account) {
            appUi.createConfirmDialog(mainWindow, { content: qsTr("Can't send messages to yourself!") })
            return
        }
        if (account === 0)
            return
        mainWindow.middlepanel = 0
        dialogListModel.activateP2PDialog(account)
        rightcontent.source = "qrc:/ConversationPage.qml"
    }

    function openContactCard(account) {
        if (mainWindow.isCanceledUser(account))
            return
        contactDetailModel.activateContactPanel(account)
        appUi.createContactsWindow({ accountId: account, messagePanel: rightcontent }, mainWindow)
    }

    onHascheckedarrlengthChanged: hascheckedarr = selectWindow.checkedArr

    color: Constants.colors.neuterColor4

    // The list lies over its window's own content (a tree to pick from, the conversations):
    // while a search runs or finds nothing, a click on it must not reach what it hides.
    MouseArea {
        objectName: "coverArea"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Connections {
        target: searchresult
        function onPressEvent() {
            if (searchresultitem.searchtype === 5)
                searchresultitem.openConversation(staffSearchingModel.id(searchresultitem.itemIdex))
        }
    }

    ListView {
        id: searchlistView
        objectName: "searchlistView"
        anchors.fill: parent
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        visible: count > 0 && searchresultitem.searchtxt !== "" && searchresultitem.searchStatus === 1
        model: searchresultitem.groupSearch ? groupSearchingModel : staffSearchingModel
        currentIndex: searchresultitem.itemIdex
        // The chosen hit is the one Return opens: it stays in view as the keys move it.
        onCurrentIndexChanged: {
            if (currentIndex >= 0 && searchresultitem.searchtype === 5)
                positionViewAtIndex(currentIndex, ListView.Contain)
        }
        // Only the staff search has sections.
        section.property: searchresultitem.groupSearch ? "" : "title"
        section.criteria: ViewSection.FullString
        section.delegate: Rectangle {
            objectName: "sectionHead"
            width: searchlistView.width
            height: appUi.dpiScaling(24)
            color: Constants.colors.neuterColor4

            Text {
                x: appUi.dpiScaling(16)
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - appUi.dpiScaling(32)
                text: section
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                width: parent.width - appUi.dpiScaling(32)
                height: 1
                color: Constants.colors.neuterColor3
            }
        }

        delegate: Rectangle {
            id: hit
            objectName: "hit"

            readonly property var accountId: model.account_id
            readonly property string onlyid: model.dialog_type + "*" + model.account_id
            readonly property bool mainSearch: searchresultitem.searchtype === 5
            // The hit Return opens, moved by Up and Down in the search field: drawn as the
            // hovered one is.
            readonly property bool chosen: mainSearch && index === searchresultitem.itemIdex
            readonly property bool unavailablechecked: searchresultitem.hascheckbox
                                                       && searchresultitem.barred(model.account_id)
            readonly property bool checked: searchresultitem.hascheckbox
                                            && searchresultitem.hascheckedarrlength >= 0
                                            && Constants.isChecked(searchresultitem.hascheckedarr, onlyid)

            function toggle() {
                if (unavailablechecked)
                    return
                // Picked names show as plain text: the highlight's tags go.
                Constants.toggleChecked(selectWindow, {
                    name: searchresultitem.markedNames ? Constants.plainText(model.search_name)
                                                       : model.search_name,
                    id: onlyid,
                    account: model.account_id,
                    type: model.dialog_type,
                    activated: model.active,
                    portimg: model.portrait
                })
            }

            width: searchlistView.width
            height: appUi.dpiScaling(56)
            color: chosen || (mainSearch && hitArea.containsMouse) ? Constants.colors.neuterColor3
                                                                   : Constants.colors.neuterColor4

            MouseArea {
                id: hitArea
                objectName: "hitArea"
                anchors.fill: parent
                enabled: hit.mainSearch
                hoverEnabled: enabled
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: searchresultitem.openConversation(model.account_id)
            }

            Item {
                id: hitContent
                anchors.centerIn: parent
                width: parent.width - appUi.dpiScaling(32)
                height: parent.height

                Parts.WanePortrait {
                    id: avatar
                    objectName: "avatar"
                    anchors.verticalCenter: parent.verticalCenter
                    portwidth: appUi.dpiScaling(32)
                    portimg: model.portrait || ""

                    MouseArea {
                        objectName: "avatarArea"
                        anchors.fill: parent
                        enabled: searchresultitem.searchtype === 6
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: searchresultitem.openContactCard(model.account_id)
                    }
                }

                Text {
                    id: hitName
                    objectName: "hitName"
                    x: avatar.width + appUi.dpiScaling(8)
                    y: (parent.height - height) / 2 - (searchresultitem.groupSearch ? 0 : appUi.dpiScaling(8))
                    width: Math.min(implicitWidth, parent.width - avatar.width - unactivated.width
                                    - checkBox.width - appUi.dpiScaling(40))
                    height: appUi.dpiScaling(22)
                    verticalAlignment: Text.AlignVCenter
                    text: model.search_name || ""
                    textFormat: searchresultitem.markedNames ? Text.StyledText : Text.PlainText
                    renderType: Text.NativeRendering
                    elide: Text.ElideRight
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Text {
                    id: unactivated
                    objectName: "unactivated"
                    anchors.left: hitName.right
                    anchors.leftMargin: appUi.dpiScaling(3)
                    anchors.verticalCenter: hitName.verticalCenter
                    visible: !model.active
                    // Room is kept for it only where such a hit cannot be opened.
                    width: hit.mainSearch && model.account_id === 0 ? implicitWidth : 0
                    text: qsTr("(Unactivated)")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }

                Text {
                    objectName: "secondLine"
                    visible: !searchresultitem.groupSearch
                    anchors.left: hitName.left
                    anchors.top: hitName.bottom
                    anchors.topMargin: -appUi.dpiScaling(5)
                    width: parent.width - hitName.x - checkBox.width - appUi.dpiScaling(10)
                    height: appUi.dpiScaling(20)
                    verticalAlignment: Text.AlignVCenter
                    // The number comes escaped with the match marked; the sector as it is named.
                    readonly property bool showsMobile: visible && !!model.mobile_show
                                                        && staffSearchingModel.getIsNumberStr()
                    text: !visible ? "" : showsMobile ? (model.mobile || "") : (model.sector || "")
                    textFormat: showsMobile ? Text.StyledText : Text.PlainText
                    renderType: Text.NativeRendering
                    elide: Text.ElideRight
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }

                Item {
                    id: checkBox
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: searchresultitem.hascheckbox ? appUi.dpiScaling(16) : 0
                    height: appUi.dpiScaling(16)
                    visible: searchresultitem.hascheckbox

                    Image {
                        objectName: "checkImage"
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(14)
                        height: width
                        sourceSize: Qt.size(width, height)
                        source: !checkBox.visible ? ""
                                : hit.unavailablechecked ? "qrc:/uncheckbox.svg"
                                : hit.checked ? "qrc:/checkedbox.svg" : "qrc:/checkbox.svg"
                    }

                    MouseArea {
                        objectName: "checkArea"
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(30)
                        height: width
                        enabled: checkBox.visible && !hit.unavailablechecked
                        cursorShape: Qt.PointingHandCursor
                        onClicked: hit.toggle()
                    }
                }
            }
        }

        C2.ScrollBar.vertical: C2.ScrollBar {
            parent: searchlistView.parent
            anchors.left: searchlistView.right
            anchors.leftMargin: -appUi.dpiScaling(10)
            anchors.top: searchlistView.top
            anchors.bottom: searchlistView.bottom
        }
    }

    // Under the search field: the spinner while the search runs, or the note that it found
    // nothing; never both.
    Item {
        id: statusNotes
        anchors.horizontalCenter: parent.horizontalCenter
        y: appUi.dpiScaling(50)
        width: appUi.dpiScaling(100)
        height: appUi.dpiScaling(32)

        Item {
            id: searching
            objectName: "searching"
            anchors.fill: parent
            visible: searchresultitem.searchStatus === 0 && searchresultitem.searchtxt !== ""

            Parts.Loading {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                size: 24
                running: searching.visible
            }

            Text {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -appUi.dpiScaling(2)
                width: appUi.dpiScaling(70)
                text: "搜索中..."
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor1
            }
        }

        Item {
            id: noResult
            objectName: "noResult"
            anchors.fill: parent
            visible: searchresultitem.searchStatus === 1 && searchresultitem.searchtxt !== ""
                     && searchlistView.count === 0

            Image {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(24)
                height: width
                sourceSize: Qt.size(width, height)
                source: "qrc:/search.svg"
            }

            Text {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(70)
                text: qsTr("No result")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor1
            }
        }
    }
}
