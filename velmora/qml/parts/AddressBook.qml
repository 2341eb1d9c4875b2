// The address-book tree: draws one of the address-book tree models (the user's address
// book, or a pickable tree of the selection window with check boxes). Each row reads the
// model's getters with its own model index, so a row stays right while its siblings are
// inserted or removed. Outside selection mode it reaches the main window by the ids
// `mainWindow` and `rightcontent`; in selection mode it reaches the selection window by the
// id `selectWindow`, whose `checkedArr` and `checkedArrLength` hold the picked entries.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import "../js/constants.js" as Constants

C1.TreeView {
    id: treeView

    property var datamodel
    property bool hascheckbox: false
    property var hascheckedarr: []
    property int lineheight: 56
    property int typeiconsize: 16
    property int nodeiconsize: 16
    property int portimgsize: 32
    property int nodeindent: 16
    property int txtmargin: 8
    property real scrollheight: flickableItem ? flickableItem.contentY : 0
    property bool showUpdateDialog: false
    property var activeItemId

    model: datamodel ? datamodel.model() : null
    headerVisible: false
    backgroundVisible: false
    alternatingRowColors: false
    frameVisible: false

    // The window that shows the "being updated" notice.
    function noticeWindow() {
        return hascheckbox ? selectWindow : mainWindow
    }

    // Step 1 of every click rule: during an update only the notice, and only one at a time.
    function refusedForUpdate() {
        if (!datamodel.isEnterUpdate())
            return false
        if (showUpdateDialog)
            return true
        showUpdateDialog = true
        var dialog = appUi.createConfirmDialog(noticeWindow(), {
            content: qsTr("Address book is being updated, please try again later!")
        })
        if (dialog)
            dialog.closed.connect(function() { treeView.showUpdateDialog = false })
        else
            showUpdateDialog = false
        return true
    }

    function openable(index) {
        return !refusedForUpdate() && datamodel.getAccountId(index) !== 0
    }

    function onlyIdOf(index) {
        return datamodel.getDialogType(index) + "*" + datamodel.getAccountId(index)
    }

    // Ticks or unticks a tree entry in the selection window's list.
    function toggleChecked(index, name, portimg) {
        if (refusedForUpdate())
            return
        Constants.toggleChecked(selectWindow, {
            name: name,
            id: onlyIdOf(index),
            account: datamodel.getAccountId(index),
            activated: datamodel.accountActive(index),
            type: datamodel.getDialogType(index),
            portimg: portimg
        })
    }

    onClicked: {
        if (!openable(index))
            return
        if (datamodel.checkExpand(index)) {
            if (isExpanded(index))
                collapse(index)
            else
                expand(index)
        }
        if (hascheckbox)
            return
        mainWindow.crumb = 0
        addressbookDetailModel.activatePanel(index)
        activeItemId = datamodel.getUUId(index)
        rightcontent.source = "qrc:/ContactPanel.qml"
    }

    onDoubleClicked: {
        if (hascheckbox || !openable(index))
            return
        var type = datamodel.getType(index)
        var account = datamodel.getAccountId(index)
        if (type === 0 && datamodel.getProperty(index) === 4 && account === profileModel.account) {
            appUi.createConfirmDialog(mainWindow, { content: qsTr("Can't send messages to yourself!") })
            return
        }
        if (type === 0 || type === 3)
            dialogListModel.activateP2PDialog(account)
        else if (type === 2)
            dialogListModel.activateGroupDialog(account)
        mainWindow.middlepanel = 0
        rightcontent.source = "qrc:/ConversationPage.qml"
    }

    onExpanded: datamodel.expand(index)
    onCollapsed: datamodel.collapsed(index)

    C1.TableViewColumn {
        role: "nodeName"
    }

    style: C1Styles.TreeViewStyle {
        indentation: appUi.dpiScaling(treeView.nodeindent)
        frame: Item {}
        backgroundColor: "transparent"
        alternateBackgroundColor: "transparent"
        branchDelegate: Item {}
        incrementControl: Item {}
        decrementControl: Item {}
        corner: Item {}
        scrollBarBackground: Item {
            implicitWidth: appUi.dpiScaling(6)
            implicitHeight: appUi.dpiScaling(60)
            Rectangle {
                anchors.fill: parent
                color: Constants.colors.neuterColor2
            }
        }
        handle: Item {
            implicitWidth: appUi.dpiScaling(6)
            implicitHeight: appUi.dpiScaling(30)
            Rectangle {
                anchors.fill: parent
                radius: appUi.dpiScaling(3)
                color: styleData.hovered ? Constants.colors.neuterColor1 : Constants.colors.neuterColor3
            }
        }
        rowDelegate: Rectangle {
            height: appUi.dpiScaling(treeView.lineheight)
            color: styleData.selected && !treeView.hascheckbox ? Constants.colors.neuterColor5
                                                               : Constants.colors.neuterColor4
        }
    }

    itemDelegate: Item {
        id: treeitemlist
        objectName: "treeitemlist"

        readonly property var rowIndex: styleData.index
        readonly property string enterprise: addressbookModel.addressname
        readonly property var enterpriseId: treeView.datamodel.getEnterpriseId(rowIndex)
        readonly property int type: treeView.datamodel.getType(rowIndex)
        readonly property int property: treeView.datamodel.getProperty(rowIndex)
        readonly property string name: styleData.value === undefined ? "" : styleData.value
        readonly property string itemid: treeView.datamodel.getUUId(rowIndex)
        readonly property string itemportimga: treeView.datamodel.getProtimg(rowIndex)
        readonly property bool unavailablecheckbox: treeView.datamodel.isUnSelectable(rowIndex)
        readonly property string onlyid: treeView.hascheckbox ? treeView.onlyIdOf(rowIndex) : ""
        readonly property bool active: treeView.datamodel.accountActive(rowIndex)
        readonly property bool person: type === 0 || type === 2 || type === 3 || type === 4
        readonly property bool enterpriseGroup: type === 2 && treeView.datamodel.getGroupType(rowIndex) > 0
        readonly property bool checked: treeView.hascheckbox
                                        && selectWindow.checkedArrLength >= 0
                                        && Constants.isChecked(treeView.hascheckedarr, onlyid)
        property bool hovered: false
        readonly property real textMargin: appUi.dpiScaling(property === 4 && type !== 1
                                                            ? treeView.portimgsize + treeView.txtmargin
                                                            : treeView.nodeindent + treeView.txtmargin)

        Rectangle {
            id: lightbackground
            objectName: "lightbackground"
            anchors.fill: parent
            visible: !treeView.hascheckbox && treeitemlist.itemid === treeView.activeItemId
            color: Constants.colors.neuterColor3
        }

        Rectangle {
            id: hoverbackground
            objectName: "hoverbackground"
            anchors.fill: parent
            visible: !treeView.hascheckbox && treeitemlist.hovered && !lightbackground.visible
            color: Constants.colors.neuterColor2
        }

        // Hover only: clicks go to the tree, which selects the row and reports the click.
        MouseArea {
            id: hoverArea
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            hoverEnabled: true
            onEntered: {
                // The row's band in the content, checked against the pointer in the content.
                var pointer = mapToItem(treeView, mouseX, mouseY).y + treeView.scrollheight
                var band = appUi.dpiScaling(treeView.lineheight)
                treeitemlist.hovered = pointer >= styleData.row * band && pointer < (styleData.row + 1) * band
            }
            onExited: treeitemlist.hovered = false
        }

        WanePortrait {
            id: portrait
            objectName: "portrait"
            visible: treeitemlist.person
            anchors.verticalCenter: parent.verticalCenter
            portwidth: appUi.dpiScaling(treeView.portimgsize)
            portimg: treeitemlist.person ? treeitemlist.itemportimga : ""
        }

        Image {
            id: folderIcon
            objectName: "folderIcon"
            visible: treeitemlist.type === 1 || treeitemlist.type === -1
            anchors.verticalCenter: parent.verticalCenter
            width: appUi.dpiScaling(treeView.nodeiconsize)
            height: width
            sourceSize: Qt.size(width, height)
            source: !visible ? ""
                    : styleData.isExpanded ? (treeitemlist.property === 4 ? "qrc:/collapse.svg" : "qrc:/nodeOpen.svg")
                                           : (treeitemlist.property === 4 ? "qrc:/expansion.svg" : "qrc:/nodeClose.svg")
        }

        Text {
            id: nodeText
            objectName: "nodeText"
            x: treeitemlist.textMargin
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - treeitemlist.textMargin - appUi.dpiScaling(10)
                            - flags.width - (treeView.hascheckbox ? appUi.dpiScaling(30) : 0))
            text: treeitemlist.name
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        Row {
            id: flags
            anchors.left: nodeText.right
            anchors.leftMargin: appUi.dpiScaling(nodeText.truncated ? 3 : 5)
            anchors.verticalCenter: parent.verticalCenter
            spacing: appUi.dpiScaling(5)

            Text {
                id: unactivated
                objectName: "unactivated"
                visible: !treeitemlist.active
                text: qsTr("(Unactivated)")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Image {
                id: groupBadge
                objectName: "groupBadge"
                visible: treeitemlist.enterpriseGroup
                width: appUi.dpiScaling(26)
                height: appUi.dpiScaling(15)
                sourceSize: Qt.size(width, height)
                source: visible ? "qrc:/groupIcon.svg" : ""
            }
        }

        Item {
            id: checkArea
            visible: treeView.hascheckbox && treeitemlist.person
            width: appUi.dpiScaling(30)
            height: width
            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(10) - (width - checkImage.width) / 2
            anchors.verticalCenter: parent.verticalCenter

            Image {
                id: checkImage
                objectName: "checkImage"
                anchors.centerIn: parent
                width: appUi.dpiScaling(14)
                height: width
                sourceSize: Qt.size(width, height)
                source: !checkArea.visible ? ""
                        : treeitemlist.unavailablecheckbox ? "qrc:/uncheckbox.svg"
                        : treeitemlist.checked ? "qrc:/checkedbox.svg" : "qrc:/checkbox.svg"
            }

            MouseArea {
                anchors.fill: parent
                enabled: checkArea.visible && !treeitemlist.unavailablecheckbox
                cursorShape: Qt.PointingHandCursor
                onClicked: treeView.toggleChecked(treeitemlist.rowIndex, treeitemlist.name,
                                                  treeitemlist.itemportimga)
            }
        }
    }
}
