// The side panel of a group conversation (crumb 10): the group's name with renaming, its
// members with their search, adding and removing members, the group's switches, clearing
// the record, destroying (owner) and leaving the group. It reaches the main window by the
// ids `mainWindow` and `rightcontent`; the group is the active conversation of dialogModel.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Rectangle {
    id: managepanel

    property bool showuserlist: true
    readonly property int groupmembernumber: memberList.count
    readonly property bool editPermission: canEditGroupName()
    readonly property string name: groupDetailModel.groupName
    property string shownName: name
    property bool renaming: false
    // While a refusal is shown the field's lost focus is no new attempt.
    property bool refusing: false
    readonly property real scrollHeight: memberList.contentY - memberList.originY
    property alias searchresult: searchresult
    property alias memberList: memberList
    readonly property alias limitTip: limitTip
    // The rows of the footer, kept as script values: a view's model would drop their functions.
    // kind 0 text, 1 switch, 2 clickable title.
    readonly property var entries: [
        { title: qsTr("My nickname in this group"), kind: 0, shown: !groupDetailModel.isEnterpriseGroup,
            text: groupDetailModel.remarkName },
        { title: qsTr("Conversation to top"), kind: 1, shown: true, status: dialogModel.activeTop,
            action: managepanel.setTop },
        { title: qsTr("No distrub"), kind: 1, shown: true, status: dialogModel.activeSilent,
            action: managepanel.setNoDisturb },
        { title: qsTr("Clear record"), kind: 2, shown: true, action: managepanel.askClear },
        { title: qsTr("Distroy this group"), kind: 2, shown: groupDetailModel.isOwner,
            action: managepanel.askDestroy }
    ]

    function canEditGroupName() {
        return !groupDetailModel.isOwnerModifyName || groupDetailModel.isOwner
    }

    function startEditGroupName() {
        if (renaming)
            return
        renaming = true
        newname.text = shownName
        newname.forceActiveFocus()
    }

    function finishEditGroupName() {
        if (!renaming || refusing)
            return
        var text = newname.text.trim()
        if (text === "") {
            nameTestToast(qsTr("The group name cannot be empty"))
            return
        }
        if (Constants.nameHasForbidden(text)) {
            nameTestToast(qsTr("Cannot input") + "/ \\ %" + qsTr("and emoji, please change"))
            return
        }
        renaming = false
        if (text === shownName)
            return
        shownName = text
        groupModel.changeGroupName(dialogModel.activeId, text)
    }

    function textLenValid(text) {
        var cut = Constants.nameCutPosition(text)
        if (cut < 0)
            return
        newname.remove(cut, newname.length)
        textLenLimitTip()
    }

    function textLenLimitTip() {
        limitTip.visible = true
        limitTimer.restart()
    }

    function nameTestToast(str) {
        refusing = true
        var dialog = appUi.createConfirmDialog(mainWindow, { cancelEnabled: false, content: str })
        if (!dialog) {
            refusing = false
            return
        }
        dialog.closed.connect(function() { managepanel.refusing = false })
        dialog.accepted.connect(function() { newname.forceActiveFocus() })
    }

    // Clicks no control takes end renaming and give the panel the focus.
    function takeFocus() {
        finishEditGroupName()
        managepanel.forceActiveFocus()
    }

    function setTop(value) {
        appUi.log("set istop to ", value)
        dialogModel.markTop(value)
    }

    function setNoDisturb(value) {
        appUi.log("set isnodistrub to ", value)
        dialogModel.markNoDisturb(value)
    }

    function ask(properties, action) {
        var dialog = appUi.createConfirmDialog(mainWindow, properties)
        if (dialog)
            dialog.accepted.connect(action)
    }

    function askClear() {
        ask({ cancelEnabled: true, content: qsTr("Clear chat record?") },
            function() { dialogModel.clearDialog() })
    }

    // The panel goes with crumb 0, so that comes last.
    function askDestroy() {
        ask({ cancelEnabled: true, title: qsTr("Destroy"),
              content: qsTr("If destroyed, All member will be move out group!") },
            function() {
                groupModel.destroyGroup(dialogModel.activeId)
                rightcontent.source = ""
                mainWindow.crumb = 0
            })
    }

    function askLeave() {
        ask({ cancelEnabled: true, title: qsTr("Leave"), content: qsTr("Sure Leave this Group?") },
            function() {
                groupModel.leaveGroup(dialogModel.activeId)
                mainWindow.crumb = 0
            })
    }

    function addMember() {
        staffSearchingModel.activateGroup(dialogModel.activeId)
        AddGroupModel.tryAddGroupMember(dialogModel.activeType, dialogModel.activeId)
        appUi.createSelectWindow({ from: 3 }, mainWindow)
    }

    function removeMember() {
        appUi.createSelectWindow({ from: 4, number: groupmembernumber }, mainWindow)
    }

    function openCard(id) {
        if (mainWindow.isCanceledUser(id))
            return
        contactDetailModel.activateContactPanel(id)
        appUi.createContactsWindow({ accountId: id, messagePanel: rightcontent }, mainWindow)
    }

    function searchTextChanged() {
        searchTimer.restart()
    }

    function runSearch() {
        var text = memberList.headerItem ? memberList.headerItem.searchText.trim() : ""
        if (text === "") {
            searchresult.source = ""
            memberList.interactive = true
            return
        }
        searchresult.source = "qrc:/SearchResult.qml"
        memberList.interactive = false
        groupSearchingModel.search(text)
        searchresult.searchtxt = text
    }

    width: appUi.dpiScaling(Constants.window.main.settingColumnWidth - 1)
    color: Constants.colors.neuterColor4

    onNameChanged: {
        shownName = name
        newname.text = name
    }
    onEditPermissionChanged: renaming = false

    MouseArea {
        anchors.fill: parent
        onClicked: managepanel.takeFocus()
    }

    Timer {
        id: searchTimer
        interval: Constants.searchDelay
        onTriggered: managepanel.runSearch()
    }

    Timer {
        id: limitTimer
        interval: 2000
        onTriggered: limitTip.visible = false
    }

    Text {
        x: appUi.dpiScaling(16)
        y: appUi.dpiScaling(12)
        height: appUi.dpiScaling(20)
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Group Name")
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor1
    }

    Rectangle {
        id: nameArea
        objectName: "nameArea"
        x: appUi.dpiScaling(16)
        y: appUi.dpiScaling(34)
        width: parent.width - appUi.dpiScaling(34)
        height: appUi.dpiScaling(30)
        radius: Constants.radius
        border.width: 1
        border.color: managepanel.renaming ? Constants.colors.neuterColor3 : Constants.colors.neuterColor4
        color: "transparent"

        Text {
            objectName: "shownName"
            visible: !managepanel.renaming
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (renameIcon.visible ? renameIcon.width + appUi.dpiScaling(8) : 0)
            text: managepanel.shownName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        Image {
            id: renameIcon
            objectName: "renameIcon"
            visible: !managepanel.renaming && managepanel.editPermission
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: appUi.dpiScaling(14)
            height: width
            sourceSize: Qt.size(width, height)
            source: renameArea.containsMouse ? "qrc:/rename_active.svg" : "qrc:/rename.svg"

            MouseArea {
                id: renameArea
                anchors.fill: parent
                enabled: renameIcon.visible
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: managepanel.startEditGroupName()
            }
        }

        TextInput {
            id: newname
            objectName: "newname"
            visible: managepanel.renaming
            x: appUi.dpiScaling(6)
            width: parent.width - appUi.dpiScaling(12)
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            selectByMouse: true
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(12)
            color: Constants.colors.neuterColor0
            onLengthChanged: managepanel.textLenValid(text)
            onAccepted: managepanel.finishEditGroupName()
            onActiveFocusChanged: {
                if (!activeFocus)
                    managepanel.finishEditGroupName()
            }
        }

        Library.ToolTip {
            id: limitTip
            objectName: "limitTip"
            visible: false
            timeout: -1
            y: -height - appUi.dpiScaling(4)
            tip: qsTr("Your input has reached the upper limit")
        }
    }

    // The member header: the count and the arrow that folds the rows.
    Item {
        x: appUi.dpiScaling(16)
        y: appUi.dpiScaling(72)
        width: parent.width - appUi.dpiScaling(32)
        height: appUi.dpiScaling(24)

        Text {
            objectName: "memberCount"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Group Member") + "(" + managepanel.groupmembernumber + ")"
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(12)
            color: Constants.colors.neuterColor1
        }

        Image {
            objectName: "foldArrow"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: appUi.dpiScaling(10)
            height: appUi.dpiScaling(6)
            sourceSize: Qt.size(width, height)
            source: managepanel.showuserlist ? "qrc:/arrowtop.svg" : "qrc:/arrowbottom.svg"

            MouseArea {
                anchors.fill: parent
                anchors.margins: -appUi.dpiScaling(6)
                cursorShape: Qt.PointingHandCursor
                onClicked: managepanel.showuserlist = !managepanel.showuserlist
            }
        }
    }

    ListView {
        id: memberList
        objectName: "memberList"
        y: appUi.dpiScaling(100)
        x: appUi.dpiScaling(16)
        width: parent.width - appUi.dpiScaling(32)
        height: parent.height - appUi.dpiScaling(100 + 56)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: groupDetailModel

        // The footer's blank under its last row.
        readonly property real endSpace: appUi.dpiScaling(60)

        // In the panel's right margin, clear of the switches; shown whenever some row lies
        // outside the list, so the panel says so before it is scrolled.
        C2.ScrollBar.vertical: Parts.OverflowScrollBar {
            objectName: "memberScrollBar"
            view: memberList
            endSpace: memberList.endSpace
            // Not beside the search results that lie over the list.
            shown: memberList.interactive
            parent: managepanel
            anchors.left: memberList.right
            anchors.top: memberList.top
            anchors.bottom: memberList.bottom
        }

        header: Item {
            property alias searchText: searchField.text
            property alias searchField: searchField
            readonly property var memberActions: [
                { key: "addMember", title: qsTr("Add Member"), icon: "qrc:/addMember.svg",
                    shown: groupDetailModel.isOwner || groupDetailModel.groupInviteMode > 0,
                    run: managepanel.addMember },
                { key: "removeMember", title: qsTr("Remove Member"), icon: "qrc:/deleteMember.svg",
                    shown: groupDetailModel.isOwner, run: managepanel.removeMember }
            ]

            width: memberList.width
            height: appUi.dpiScaling(groupDetailModel.isOwner ? 168
                                     : groupDetailModel.groupInviteMode > 0 ? 112 : 56)

            MouseArea {
                anchors.fill: parent
                onClicked: managepanel.takeFocus()
            }

            Rectangle {
                y: appUi.dpiScaling(13)
                width: parent.width
                height: appUi.dpiScaling(30)
                radius: Constants.radius
                border.width: 1
                border.color: searchField.activeFocus ? Constants.colors.mainColor0 : Constants.colors.neuterColor3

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
                    objectName: "memberSearch"
                    x: appUi.dpiScaling(26)
                    width: parent.width - appUi.dpiScaling(26 + 22)
                    height: parent.height
                    padding: 0
                    background: null
                    selectByMouse: true
                    placeholderText: qsTr("Search")
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                    onTextChanged: managepanel.searchTextChanged()
                }

                Image {
                    objectName: "clearSearch"
                    visible: searchField.text !== ""
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(6)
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
                            managepanel.forceActiveFocus()
                        }
                    }
                }
            }

            Column {
                y: appUi.dpiScaling(56)
                width: parent.width

                Repeater {
                    model: memberActions.length

                    delegate: Item {
                        readonly property var action: memberActions[index]
                        objectName: action.key
                        visible: action.shown
                        width: parent.width
                        height: visible ? appUi.dpiScaling(56) : 0

                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: appUi.dpiScaling(32)
                            height: width
                            sourceSize: Qt.size(width, height)
                            source: parent.action.icon
                        }

                        Text {
                            x: appUi.dpiScaling(42)
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.action.title
                            textFormat: Text.PlainText
                            renderType: Text.NativeRendering
                            font.pixelSize: appUi.dpiScaling(14)
                            color: Constants.colors.neuterColor0
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: parent.action.run()
                        }
                    }
                }
            }
        }

        delegate: Item {
            id: member
            objectName: "member"
            width: memberList.width
            height: managepanel.showuserlist ? appUi.dpiScaling(56) : 0
            visible: managepanel.showuserlist

            MouseArea {
                anchors.fill: parent
                onClicked: managepanel.takeFocus()
            }

            Parts.WanePortrait {
                id: avatar
                objectName: "memberPortrait"
                anchors.verticalCenter: parent.verticalCenter
                portwidth: appUi.dpiScaling(32)
                portimg: model.portrait || ""

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: managepanel.openCard(model.id)
                }
            }

            Row {
                anchors.left: avatar.right
                anchors.leftMargin: appUi.dpiScaling(8)
                anchors.verticalCenter: parent.verticalCenter
                spacing: appUi.dpiScaling(3)

                Text {
                    id: memberName
                    objectName: "memberName"
                    width: Math.min(implicitWidth, member.width - avatar.width - appUi.dpiScaling(8)
                                    - (ownerMark.visible ? ownerMark.width + appUi.dpiScaling(3) : 0))
                    text: model.name || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0

                    MouseArea {
                        id: nameArea
                        anchors.fill: parent
                        hoverEnabled: memberName.truncated
                        onClicked: managepanel.takeFocus()
                    }

                    Library.ToolTip {
                        visible: nameArea.containsMouse && memberName.truncated
                        tip: memberName.text
                    }
                }

                Text {
                    objectName: "unactivated"
                    visible: !model.active && !memberName.truncated
                    text: qsTr("(Unactivated)")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }
            }

            Text {
                id: ownerMark
                objectName: "ownerMark"
                visible: !!model.owner
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(30)
                text: qsTr("Owner")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }

        footer: Column {
            objectName: "setbtnlist"
            width: memberList.width
            height: implicitHeight + appUi.dpiScaling(60)

            Rectangle {
                width: parent.width
                height: 1
                color: Constants.colors.neuterColor3
            }

            Repeater {
                model: managepanel.entries.length

                delegate: Item {
                    id: setitem
                    objectName: "setitem" + index

                    readonly property var entry: managepanel.entries[index]
                    readonly property bool wide: entry.kind === 0 && rightText.implicitWidth
                                                 > width - title.implicitWidth - appUi.dpiScaling(16)
                    property bool completed: false

                    width: parent.width
                    visible: entry.shown
                    height: !visible ? 0 : appUi.dpiScaling(wide ? 68 : 56)
                    Component.onCompleted: completed = true

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: setitem.entry.kind === 2 ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: {
                            managepanel.takeFocus()
                            if (setitem.entry.kind === 2)
                                setitem.entry.action()
                        }
                    }

                    Text {
                        id: title
                        y: setitem.wide ? appUi.dpiScaling(12) : (parent.height - height) / 2
                        text: setitem.entry.title
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor0
                    }

                    // Beside the title, or under it when it does not fit there.
                    Text {
                        id: rightText
                        objectName: "rightText"
                        visible: setitem.entry.kind === 0
                        anchors.right: parent.right
                        y: setitem.wide ? title.y + title.height + appUi.dpiScaling(4)
                                        : (parent.height - height) / 2
                        width: Math.min(implicitWidth, parent.width)
                        text: setitem.entry.text || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor1
                    }

                    Parts.SwitchButton {
                        objectName: "switch"
                        visible: setitem.entry.kind === 1
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        btnstatus: !!setitem.entry.status
                        // Only a change the user makes: neither the first state nor one
                        // that follows the model.
                        onBtnstatusChanged: {
                            if (setitem.completed && visible && btnstatus !== !!setitem.entry.status)
                                setitem.entry.action(btnstatus)
                        }
                    }
                }
            }
        }
    }

    // The list's end fades into the bottom bar while rows lie below it.
    Parts.ListEndFade {
        objectName: "memberFade"
        view: memberList
        endSpace: memberList.endSpace
        shown: memberList.interactive
        anchors.left: memberList.left
        anchors.right: memberList.right
        anchors.bottom: memberList.bottom
    }

    Loader {
        id: searchresult
        objectName: "searchresult"

        property string searchtxt: ""
        property bool hascheckbox: false
        property int searchfrom: 6

        signal pressEvent()

        x: appUi.dpiScaling(16)
        y: memberList.y + appUi.dpiScaling(managepanel.showuserlist ? 48 : 33) - managepanel.scrollHeight
        width: parent.width - appUi.dpiScaling(32)
        height: parent.height - appUi.dpiScaling(76)
    }

    Rectangle {
        id: leaveBar
        objectName: "leaveBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: appUi.dpiScaling(56)
        color: leaveArea.containsMouse ? Constants.colors.neuterColor5 : Constants.colors.neuterColor4

        Rectangle {
            width: parent.width
            height: 1
            color: Constants.colors.neuterColor3
        }

        Text {
            objectName: "leaveText"
            anchors.centerIn: parent
            text: qsTr("Leave Group")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.applyColorA0
        }

        MouseArea {
            id: leaveArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: managepanel.askLeave()
        }
    }
}
