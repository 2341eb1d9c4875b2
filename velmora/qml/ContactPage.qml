// The conversation list of the main window's middle column: one row per conversation with
// its avatar, name, time, unread count and last message, a network warning strip above, and
// a context menu that pins, mutes, removes or clears a conversation or opens group settings.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "parts" as Parts
import "js/constants.js" as Constants

C2.Page {
    id: contactPage

    property int selectIndex: dialogListModel.activeIndex
    property bool touchCauseActive: false
    property var contentMenu: null

    // Opens a conversation another screen asked for.
    function jumpDialog(type, id) {
        mainWindow.crumb = 0
        dialogModel.stopPlayer()
        dialogListModel.activateDialog(type, id, false)
        mainWindow.middlepanel = 0
        mainWindow.rightcontent.source = "qrc:/ConversationPage.qml"
        listView.positionViewAtIndex(selectIndex, ListView.Contain)
    }

    function intochat(row, dialog, opensetting) {
        mainWindow.crumb = 0
        if (row === selectIndex && !opensetting) {
            appUi.log("Same index:", row)
            return
        }
        appUi.log("QML: Activate dialog " + dialog.id)
        touchCauseActive = true
        dialogModel.stopPlayer()
        dialogListModel.activateDialog(dialog.type, dialog.id, false)
        mainWindow.rightcontent.source = "qrc:/ConversationPage.qml"
    }

    function openGroupSetting(row, dialog) {
        intochat(row, dialog, true)
        mainWindow.crumb = mainWindow.crumb === 10 ? 0 : 10
        mainWindow.placeSidePanel()
        groupDetailModel.loadGroupDetail(dialog.id, true)
        groupSearchingModel.activateGroup(dialog.id)
    }

    function clearRecord(row, dialog) {
        var notice = dialog.type === 10
        var confirm = appUi.createConfirmDialog(mainWindow, {
            cancelEnabled: true,
            content: notice ? qsTr("Clear all notice?") : qsTr("Clear chat record?")
        })
        if (confirm)
            confirm.accepted.connect(function() { dialogListModel.clearDialog(row) })
    }

    function removeRow(row) {
        if (row === selectIndex)
            mainWindow.rightcontent.source = ""
        dialogListModel.removeDialog(row)
    }

    function item(title, operation) {
        return { title: title, shortcut: "", icon: "", status: true, operation: operation }
    }

    // The menu's entries for a row, in order; the self conversation has only the first and
    // the clearing entry.
    function menuItems(row, dialog) {
        var top = item(dialog.top ? qsTr("Cancel top setting") : qsTr("Setting chat to top"),
                       function() { dialogListModel.markDialogTop(row, !dialog.top) })
        var clear = item(dialog.type === 10 ? qsTr("Clear notice content") : qsTr("Empty chat record"),
                         function() { contactPage.clearRecord(row, dialog) })
        if (dialog.type === 0)
            return [top, clear]
        var items = [top,
            item(dialog.silent ? qsTr("Cancel No Distrub") : qsTr("Mark No Disturb"),
                 function() { dialogListModel.markDialogNoDisturb(row, !dialog.silent) }),
            item(qsTr("Remove"), function() { contactPage.removeRow(row) }),
            clear]
        if (dialog.type === 2)
            items.push(item(qsTr("Group setting"), function() { contactPage.openGroupSetting(row, dialog) }))
        return items
    }

    function openMenu(row, dialog) {
        var component = Qt.createComponent("parts/RightKeyMenu.qml")
        contentMenu = component.createObject(contentwrap, { rightkeymodel: menuItems(row, dialog) })
        contentMenu.popup()
    }

    onSelectIndexChanged: {
        if (touchCauseActive) {
            touchCauseActive = false
            return
        }
        listView.positionViewAtIndex(selectIndex, ListView.Contain)
    }

    background: Item {}

    Connections {
        target: dialogListModel
        function onActiveDialogJumped(type, dialogId) {
            contactPage.jumpDialog(type, dialogId)
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: mainWindow.crumb = 0
        onDoubleClicked: {}
    }

    Rectangle {
        id: networktip
        objectName: "networktip"
        width: parent.width
        height: visible ? appUi.dpiScaling(35) : 0
        visible: !networkModel.canAccess
        color: Constants.colors.applyColorA2

        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: appUi.dpiScaling(16)
            text: qsTr("Network Unavailable")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.applyColorA0
        }
    }

    ListView {
        id: listView
        objectName: "listView"
        readonly property string searchResultPanel: mainWindow.searchresult.source
        anchors.top: networktip.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        model: dialogListModel
        boundsBehavior: Flickable.StopAtBounds
        spacing: 0
        cacheBuffer: 0
        clip: true
        currentIndex: contactPage.selectIndex
        highlightFollowsCurrentItem: true
        interactive: searchResultPanel === ""
        C2.ScrollBar.vertical: C2.ScrollBar {
            parent: listView.parent
            anchors.top: listView.top
            anchors.bottom: listView.bottom
            x: listView.width - width + appUi.dpiScaling(2)
        }

        delegate: C2.ItemDelegate {
            id: listwrap
            objectName: "listwrap"
            readonly property var thisDialog: JSON.parse(dialog)
            readonly property bool active: index === contactPage.selectIndex
            readonly property bool muted: !!thisDialog.silent
            readonly property int unread: thisDialog.unread || 0
            width: listView.width
            height: appUi.dpiScaling(72)
            padding: 0
            hoverEnabled: true

            background: Rectangle {
                id: listbg
                objectName: "listbg"
                color: listwrap.active || listwrap.hovered ? Constants.colors.neuterColor3
                     : listwrap.thisDialog.top ? Constants.colors.neuterColor2 : "transparent"
            }

            contentItem: Item {
                Parts.WanePortrait {
                    id: avatar
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(16)
                    portwidth: appUi.dpiScaling(40)
                    portimg: listwrap.thisDialog.portrait || ""
                }

                Parts.MessageCount {
                    objectName: "unreadCount"
                    hasborder: false
                    visible: !listwrap.muted && listwrap.unread > 0
                    count: listwrap.unread
                    anchors.horizontalCenter: avatar.right
                    anchors.verticalCenter: avatar.top
                }

                Rectangle {
                    objectName: "mutedDot"
                    visible: listwrap.muted && listwrap.unread > 0
                    anchors.horizontalCenter: avatar.right
                    anchors.verticalCenter: avatar.top
                    anchors.horizontalCenterOffset: -appUi.dpiScaling(3)
                    anchors.verticalCenterOffset: appUi.dpiScaling(3)
                    width: appUi.dpiScaling(6)
                    height: appUi.dpiScaling(6)
                    radius: appUi.dpiScaling(5)
                    color: Constants.colors.applyColorA0
                }

                Column {
                    id: textBlock
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: avatar.right
                    anchors.leftMargin: appUi.dpiScaling(12)
                    width: listwrap.width - avatar.width - appUi.dpiScaling(40)
                    height: avatar.height + appUi.dpiScaling(6)

                    Item {
                        width: parent.width
                        height: appUi.dpiScaling(25)

                        Text {
                            id: name
                            objectName: "name"
                            width: Math.min(implicitWidth, parent.width - time.implicitWidth
                                            - (mark.visible ? mark.width : 0) - appUi.dpiScaling(8))
                            text: listwrap.thisDialog.name || ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            renderType: Text.NativeRendering
                            font.pixelSize: appUi.dpiScaling(14)
                            color: Constants.colors.neuterColor0
                        }
                        Image {
                            id: mark
                            objectName: "enterpriseMark"
                            visible: (listwrap.thisDialog.grouptype || 0) > 0
                            anchors.left: name.right
                            anchors.leftMargin: appUi.dpiScaling(name.truncated ? 2 : 4)
                            anchors.verticalCenter: name.verticalCenter
                            width: appUi.dpiScaling(26)
                            height: appUi.dpiScaling(15)
                            source: "qrc:/groupIcon.svg"
                        }
                        Text {
                            id: time
                            anchors.right: parent.right
                            anchors.verticalCenter: name.verticalCenter
                            text: listwrap.thisDialog.timestamp || ""
                            textFormat: Text.PlainText
                            renderType: Text.NativeRendering
                            font.pixelSize: appUi.dpiScaling(12)
                            color: Constants.colors.neuterColor1
                        }
                    }

                    Item {
                        width: parent.width
                        height: appUi.dpiScaling(20)

                        // The snippet's line, cut with "..." when it does not fit. Styled
                        // text cut at an emoji gets no ellipsis of its own, so the line wraps
                        // anywhere, keeps its first line and the dots follow it.
                        Item {
                            id: snippetLine
                            readonly property bool cut: fullSnippet.implicitWidth > width
                            width: parent.width - (muteCell.visible ? muteCell.width : 0)
                            height: parent.height

                            Text {
                                id: fullSnippet
                                visible: false
                                textFormat: Text.StyledText
                                text: snippet.text
                                font: snippet.font
                            }
                            Text {
                                id: snippet
                                objectName: "snippet"
                                width: parent.width - (snippetLine.cut ? dots.implicitWidth : 0)
                                textFormat: Text.StyledText
                                text: contactPage.markers(listwrap.thisDialog) + (listwrap.thisDialog.snippet || "")
                                wrapMode: Text.WrapAnywhere
                                maximumLineCount: 1
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(12)
                                color: Constants.colors.neuterColor1
                            }
                            Text {
                                id: dots
                                objectName: "snippetDots"
                                visible: snippetLine.cut
                                x: snippet.contentWidth
                                text: "..."
                                textFormat: Text.PlainText
                                renderType: Text.NativeRendering
                                font: snippet.font
                                color: snippet.color
                            }
                        }
                        Item {
                            id: muteCell
                            objectName: "muteCell"
                            visible: listwrap.muted && listwrap.unread === 0
                            anchors.right: parent.right
                            width: appUi.dpiScaling(40)
                            height: parent.height
                            Image {
                                anchors.centerIn: parent
                                width: appUi.dpiScaling(12)
                                height: appUi.dpiScaling(14)
                                source: "qrc:/mute.svg"
                            }
                        }
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: {
                        if (mouse.button === Qt.RightButton)
                            contactPage.openMenu(index, listwrap.thisDialog)
                        else
                            contactPage.intochat(index, listwrap.thisDialog, false)
                    }
                }
            }
        }
    }

    // The markers before the last message: a mention wins over a draft.
    function markers(dialog) {
        var color = Constants.colors.mainColor0
        if (dialog.unread_at)
            return "<font color=\"" + color + "\">[有人@我]</font>"
        if (dialog.has_draft)
            return "<font color=\"" + color + "\">" + qsTr("[Draft]") + "</font>"
        return ""
    }
}
