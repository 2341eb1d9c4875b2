// The picker of people and conversations. `from` says what it picks from and what the
// confirmation does: 0 forwards the message `messId`, 1 creates a group, 3 adds members to
// the active group, 4 removes members of it. The tree (or the flat member list), the search
// hits and the list on the right are three views of `checkedArr`, refreshed whenever
// `checkedArrLength` changes. Closing the window in any way ends the address book's picking.
// A group creation, addition or invitation keeps the window until groupModel says how it
// ended: it closes once the operation went through, and a failure (prompted over it) leaves
// it open with what was picked.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: selectWindow

    property int from: 0
    property int number: 0
    property string messId: ""
    property var checkedArr: []
    property int checkedArrLength: 0
    property string groupname: ""
    property var datamodel: getdatamodel(from)
    property var members: []
    property var forwardId: []
    property var forwardType: []
    // A group operation of this window is on its way.
    property bool waiting: false
    readonly property bool nameStrip: from === 1
    property alias searchresult: searchresult
    readonly property alias limitTip: limitTip

    function getdatamodel(kind) {
        switch (kind) {
        case 0:
            return forwardModel
        case 1:
            return selectModel
        case 3:
            return AddGroupModel
        case 4:
            return groupDetailModel
        }
        return null
    }

    function gettitletxt(kind) {
        switch (kind) {
        case 0:
            return qsTr("Forward")
        case 1:
            return qsTr("New Group")
        case 3:
            return qsTr("Add Members")
        case 4:
            return qsTr("Delete Members")
        }
        return ""
    }

    function textLenLimitTip() {
        limitTip.visible = true
        limitTimer.restart()
    }

    function nameTestToast(str) {
        appUi.createConfirmDialog(selectWindow, { cancelEnabled: false, content: str })
    }

    function closeWindow() {
        appUi.closeDynamicWindows(selectWindow.name)
    }

    function clearPicks() {
        checkedArr.splice(0, checkedArr.length)
        checkedArrLength = 0
    }

    // The right list's delete button: the last entry with that id goes.
    function unpick(id) {
        for (var i = checkedArr.length - 1; i >= 0; --i) {
            if (checkedArr[i].id === id) {
                checkedArr.splice(i, 1)
                break
            }
        }
        checkedArrLength = checkedArr.length
    }

    function searchNow() {
        var text = searchField.text.trim()
        if (text === "") {
            searchresult.source = ""
            return
        }
        searchresult.source = "qrc:/SearchResult.qml"
        if (from === 4)
            groupSearchingModel.search(text)
        else
            staffSearchingModel.search(text, from)
    }

    // "Are you sure to delete group members A、B、C...and other 5 people?" as rich text, the
    // names escaped: other users choose them.
    function removalQuestion(picked) {
        var names = []
        for (var i = 0; i < Math.min(picked.length, 3); ++i)
            names.push(Constants.escapeHtml(picked[i].name))
        var question = qsTr("Are you sure to delete group members") + names.join("、")
        if (picked.length > 3)
            question += "..."
        if (picked.length < 4)
            return question + "？"
        return question + qsTr("and other") + picked.length + qsTr("people?")
    }

    function createGroup() {
        var name = groupname.trim()
        var refusal = ""
        if (name === "")
            refusal = qsTr("The group name cannot be empty")
        else if (Constants.nameHasForbidden(name))
            refusal = qsTr("Cannot input") + "/ \\ %" + qsTr("and emoji, please change")
        if (refusal !== "") {
            nameTestToast(refusal)
            groupNameField.forceActiveFocus()
            return
        }
        waitFor(function() { groupModel.createGroup(name, members) })
    }

    // Runs the group operation and keeps the window until it ends; prompts go over it
    // meanwhile.
    function waitFor(operation) {
        waiting = true
        appUi.promptOwner = selectWindow
        operation()
    }

    function stopWaiting() {
        waiting = false
        if (appUi.promptOwner === selectWindow)
            appUi.promptOwner = null
    }

    function addMembers() {
        var activeId = dialogModel.activeId
        var chosen = members
        if (groupDetailModel.isOwner) {
            waitFor(function() { groupModel.addGroupMembers(activeId, chosen) })
            return
        }
        if (groupDetailModel.groupInviteMode === 2) {
            waitFor(function() { groupModel.inviteGroupMembers(activeId, chosen) })
            return
        }
        if (groupDetailModel.groupInviteMode === 1)
            appUi.createAddMemberNoticeWindow({ groupMember: members, groupId: activeId })
        closeWindow()
    }

    function removeMembers() {
        var chosen = members
        var dialog = appUi.createConfirmDialog(selectWindow, {
            cancelEnabled: true,
            content: removalQuestion(checkedArr)
        })
        if (!dialog)
            return
        dialog.accepted.connect(function() {
            groupModel.removeGroupMembers(dialogModel.activeId, chosen)
            selectWindow.closeWindow()
        })
    }

    function confirm() {
        if (checkedArrLength === 0 || waiting)
            return
        members = checkedArr.map(function(entry) { return entry.account })
        if (from === 0) {
            forwardId = members.slice()
            forwardType = checkedArr.map(function(entry) { return entry.type })
        }
        if (from !== 4)
            addressbookModel.setEnterInterface(false)
        switch (from) {
        case 0:
            dialogModel.forwardMessage(messId, forwardId, forwardType)
            closeWindow()
            break
        case 1:
            createGroup()
            break
        case 3:
            addMembers()
            break
        case 4:
            removeMembers()
            break
        }
    }

    name: "selectWindow"
    windowTitle: gettitletxt(from)
    resizable: false
    realWidth: appUi.dpiScaling(Constants.window.select.width)
    realHeight: appUi.dpiScaling(Constants.window.select.height)

    onCheckedArrLengthChanged: {
        if (leftView.item)
            leftView.item.hascheckedarr = checkedArr
        pickedList.model = checkedArr.slice()
    }
    onClosing: addressbookModel.setEnterInterface(false)
    // What is typed as the window appears goes to its first field: the new group's name,
    // else the search.
    Component.onCompleted: (selectWindow.nameStrip ? groupNameField : searchField).forceActiveFocus()
    Component.onDestruction: stopWaiting()

    Connections {
        target: groupModel
        function onGroupOperationFinished(done) {
            if (!selectWindow.waiting)
                return
            selectWindow.stopWaiting()
            if (done)
                selectWindow.closeWindow()
            else if (selectWindow.from !== 4)
                addressbookModel.setEnterInterface(true)
        }
    }

    Timer {
        id: searchTimer
        interval: Constants.searchDelay
        onTriggered: selectWindow.searchNow()
    }

    Timer {
        id: limitTimer
        interval: 2000
        onTriggered: limitTip.visible = false
    }

    content: Item {
        id: body
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
            onClicked: header.forceActiveFocus()
        }

        Item {
            id: header
            objectName: "header"
            width: parent.width
            height: appUi.dpiScaling(56)

            Text {
                objectName: "title"
                x: appUi.dpiScaling(16)
                anchors.verticalCenter: parent.verticalCenter
                text: selectWindow.gettitletxt(selectWindow.from)
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Rectangle {
                visible: !selectWindow.nameStrip
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Constants.colors.neuterColor3
            }
        }

        Item {
            id: nameStrip
            anchors.top: header.bottom
            width: parent.width
            height: selectWindow.nameStrip ? appUi.dpiScaling(56) : 0
            visible: selectWindow.nameStrip

            C2.TextField {
                id: groupNameField
                objectName: "groupNameField"
                anchors.centerIn: parent
                width: parent.width - appUi.dpiScaling(32)
                height: appUi.dpiScaling(28)
                leftPadding: appUi.dpiScaling(8)
                topPadding: 0
                bottomPadding: 0
                selectByMouse: true
                placeholderText: qsTr("Please enter group name")
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
                background: Rectangle {
                    radius: Constants.radius
                    color: Constants.colors.neuterColor4
                    border.width: 1
                    border.color: Constants.colors.neuterColor3
                }
                onTextChanged: {
                    var cut = Constants.nameCutPosition(text)
                    if (cut >= 0) {
                        remove(cut, length)
                        selectWindow.textLenLimitTip()
                    }
                    selectWindow.groupname = text
                }

                Library.ToolTip {
                    id: limitTip
                    objectName: "limitTip"
                    visible: false
                    timeout: -1
                    y: parent.height + appUi.dpiScaling(4)
                    tip: qsTr("Your input has reached the upper limit")
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Constants.colors.neuterColor3
            }
        }

        Row {
            anchors.top: nameStrip.bottom
            width: parent.width
            height: parent.height - header.height - nameStrip.height - buttonRow.height

            Item {
                id: leftPane
                width: appUi.dpiScaling(325)
                height: parent.height

                Item {
                    id: searchStrip
                    width: parent.width
                    height: appUi.dpiScaling(56)

                    Rectangle {
                        anchors.centerIn: parent
                        width: parent.width - appUi.dpiScaling(32)
                        height: appUi.dpiScaling(28)
                        radius: Constants.radius
                        border.width: 1
                        border.color: searchField.activeFocus ? Constants.colors.mainColor0
                                                              : Constants.colors.neuterColor3

                        Image {
                            x: appUi.dpiScaling(8)
                            anchors.verticalCenter: parent.verticalCenter
                            width: appUi.dpiScaling(14)
                            height: width
                            sourceSize: Qt.size(width, height)
                            source: "qrc:/search.svg"
                        }

                        C2.TextField {
                            id: searchField
                            objectName: "searchField"
                            x: appUi.dpiScaling(26)
                            width: parent.width - appUi.dpiScaling(26 + 22)
                            height: parent.height
                            padding: 0
                            background: null
                            selectByMouse: true
                            placeholderText: selectWindow.from === 0 ? qsTr("Search contact/friend/group")
                                                                     : qsTr("Search contact/friend")
                            renderType: Text.NativeRendering
                            font.pixelSize: appUi.dpiScaling(12)
                            color: Constants.colors.neuterColor0
                            onTextChanged: searchTimer.restart()
                        }

                        Image {
                            objectName: "clearSearch"
                            visible: searchField.text !== ""
                            anchors.right: parent.right
                            anchors.rightMargin: appUi.dpiScaling(4)
                            anchors.verticalCenter: parent.verticalCenter
                            width: appUi.dpiScaling(14)
                            height: width
                            sourceSize: Qt.size(width, height)
                            source: clearArea.containsMouse ? "qrc:/delete_active.svg" : "qrc:/delete.svg"

                            MouseArea {
                                id: clearArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    searchField.text = ""
                                    header.forceActiveFocus()
                                }
                            }
                        }
                    }
                }

                Loader {
                    id: leftView
                    objectName: "leftView"
                    anchors.top: searchStrip.bottom
                    width: parent.width
                    height: parent.height - searchStrip.height - appUi.dpiScaling(5)
                    source: selectWindow.from === 4 ? "parts/NormalContactList.qml" : "parts/AddressBook.qml"
                    onLoaded: {
                        item.datamodel = selectWindow.datamodel
                        item.hascheckbox = true
                        item.hascheckedarr = selectWindow.checkedArr
                        if (selectWindow.from !== 4)
                            addressbookModel.setEnterInterface(true)
                    }
                }

                Loader {
                    id: searchresult
                    objectName: "searchresult"

                    readonly property string searchtxt: searchField.text
                    readonly property bool hascheckbox: true
                    readonly property int searchfrom: selectWindow.from

                    signal pressEvent()

                    anchors.top: leftView.top
                    width: parent.width - 1
                    height: leftView.height
                }
            }

            Rectangle {
                width: 1
                height: parent.height
                color: Constants.colors.neuterColor3
            }

            Item {
                id: rightPane
                width: parent.width - leftPane.width - 1
                height: parent.height

                Item {
                    id: pickedHead
                    width: parent.width
                    height: appUi.dpiScaling(56)

                    Text {
                        objectName: "pickedCount"
                        x: appUi.dpiScaling(16)
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Contact selected（") + selectWindow.checkedArrLength + ")"
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor1
                    }

                    Text {
                        objectName: "clearPicks"
                        visible: selectWindow.checkedArrLength > 0
                        anchors.right: parent.right
                        anchors.rightMargin: appUi.dpiScaling(16)
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Clear")
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.applyColorA0

                        MouseArea {
                            anchors.fill: parent
                            enabled: parent.visible
                            cursorShape: Qt.PointingHandCursor
                            onClicked: selectWindow.clearPicks()
                        }
                    }
                }

                ListView {
                    id: pickedList
                    objectName: "pickedList"
                    anchors.top: pickedHead.bottom
                    width: parent.width
                    height: parent.height - pickedHead.height - appUi.dpiScaling(60)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: []
                    C2.ScrollBar.vertical: C2.ScrollBar {}

                    delegate: Rectangle {
                        id: picked
                        objectName: "picked"

                        readonly property var entry: modelData

                        x: appUi.dpiScaling(16)
                        width: pickedList.width - appUi.dpiScaling(32)
                        height: appUi.dpiScaling(56)
                        color: Constants.colors.neuterColor4

                        Parts.WanePortrait {
                            id: pickedPortrait
                            anchors.verticalCenter: parent.verticalCenter
                            portwidth: appUi.dpiScaling(32)
                            portimg: picked.entry.portimg || ""
                        }

                        Row {
                            anchors.left: pickedPortrait.right
                            anchors.leftMargin: appUi.dpiScaling(10)
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: appUi.dpiScaling(3)

                            Text {
                                objectName: "pickedName"
                                width: Math.min(implicitWidth, picked.width - removeButton.width - pickedPortrait.width
                                                - appUi.dpiScaling(15 + 10)
                                                - (unactivated.visible ? unactivated.width + appUi.dpiScaling(3) : 0))
                                text: String(picked.entry.name)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(14)
                                color: Constants.colors.neuterColor0
                            }

                            Text {
                                id: unactivated
                                objectName: "unactivated"
                                visible: picked.entry.activated === false
                                text: qsTr("(Unactivated)")
                                textFormat: Text.PlainText
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(12)
                                color: Constants.colors.neuterColor1
                            }
                        }

                        Image {
                            id: removeButton
                            objectName: "removePick"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: appUi.dpiScaling(14)
                            height: width
                            sourceSize: Qt.size(width, height)
                            source: removeArea.containsMouse ? "qrc:/delete_active.svg" : "qrc:/delete.svg"

                            MouseArea {
                                id: removeArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: selectWindow.unpick(picked.entry.id)
                            }
                        }
                    }
                }
            }
        }

        Row {
            id: buttonRow
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(16)
            height: appUi.dpiScaling(56)
            layoutDirection: Qt.RightToLeft
            spacing: appUi.dpiScaling(16)

            Parts.NormalButton {
                objectName: "confirmButton"
                anchors.verticalCenter: parent.verticalCenter
                btnWidth: 88
                btnHeight: 32
                btnDisabled: selectWindow.checkedArrLength === 0 || selectWindow.waiting
                btnText: selectWindow.from === 4 ? qsTr("Delete") : qsTr("OK")
                btnClickFn: function() { selectWindow.confirm() }
            }

            Parts.NormalButton {
                objectName: "cancelButton"
                anchors.verticalCenter: parent.verticalCenter
                btnWidth: 88
                btnHeight: 32
                btnHasborder: true
                btnBorderColor: Constants.colors.neuterColor3
                btnText: qsTr("Cancel")
                btnTextColor: Constants.colors.neuterColor0
                btnTextColorHoverd: Constants.colors.neuterColor0
                btnBgColor: Constants.colors.neuterColor4
                btnBgColorHoverd: Constants.colors.neuterColor5
                btnClickFn: function() { selectWindow.closeWindow() }
            }
        }
    }
}
