// The flat contact list of the selection window, with check boxes in selection mode. A row
// is identified across lists by its `onlyid` (dialog type, "*", id), the same key the tree
// gives its entries, so a person ticked in one list is unticked in the other. It reaches the
// selection window by the id `selectWindow`, whose `checkedArr` holds the picked entries and
// `checkedArrLength` counts them.
import QtQuick 2.11
import "../js/constants.js" as Constants

ListView {
    id: normallist

    property var datamodel
    property bool hascheckbox: false
    property var hascheckedarr: []
    property int hascheckedarrlength: hascheckbox ? selectWindow.checkedArrLength : 0

    model: datamodel
    clip: true

    function picked(onlyid) {
        for (var i = 0; i < hascheckedarr.length; ++i) {
            if (hascheckedarr[i].id === onlyid)
                return true
        }
        return false
    }

    function pick(entry) {
        selectWindow.checkedArr.push(entry)
        selectWindow.checkedArrLength += 1
    }

    function unpick(onlyid) {
        var checked = selectWindow.checkedArr
        for (var i = checked.length - 1; i >= 0; --i) {
            if (checked[i].id === onlyid) {
                checked.splice(i, 1)
                selectWindow.checkedArrLength -= 1
            }
        }
    }

    delegate: Rectangle {
        id: normalItem
        objectName: "normalItem"

        readonly property string onlyid: model.dialog_type + "*" + model.id
        readonly property string name: model.name || ""
        property bool checked: false

        function syncTick() {
            checked = normallist.picked(onlyid)
        }

        width: normallist.width
        height: appUi.dpiScaling(56)
        color: Constants.colors.neuterColor4

        Component.onCompleted: syncTick()

        Connections {
            target: normallist
            function onHascheckedarrlengthChanged() {
                normalItem.syncTick()
            }
        }

        WanePortrait {
            id: portrait
            x: appUi.dpiScaling(16)
            anchors.verticalCenter: parent.verticalCenter
            portwidth: appUi.dpiScaling(32)
            portimg: model.portrait || ""
        }

        Row {
            anchors.left: portrait.right
            anchors.leftMargin: appUi.dpiScaling(10)
            anchors.verticalCenter: parent.verticalCenter
            spacing: appUi.dpiScaling(3)

            Text {
                id: nameText
                width: Math.min(implicitWidth, normalItem.width - x - portrait.x - portrait.width
                                - appUi.dpiScaling(10 + 3 + 62) - unactivated.width)
                text: model.name || ""
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                elide: Text.ElideRight
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Text {
                id: unactivated
                objectName: "unactivated"
                visible: !model.active
                text: qsTr("(Unactivated)")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }

        // The group owner can never be picked or dropped.
        Rectangle {
            id: ownerBox
            objectName: "ownerBox"
            visible: !!model.owner
            width: appUi.dpiScaling(14)
            height: width
            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(16)
            anchors.verticalCenter: parent.verticalCenter
            color: "transparent"
            border.width: 1
            border.color: Constants.colors.neuterColor1

            Image {
                anchors.fill: parent
                sourceSize: Qt.size(width, height)
                source: ownerBox.visible ? "qrc:/uncheckbox.svg" : ""
            }
        }

        Item {
            id: checkArea
            visible: normallist.hascheckbox && !model.owner
            width: appUi.dpiScaling(30)
            height: width
            anchors.horizontalCenter: ownerBox.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter

            Image {
                id: checkImage
                objectName: "checkImage"
                anchors.centerIn: parent
                width: appUi.dpiScaling(14)
                height: width
                sourceSize: Qt.size(width, height)
                source: !checkArea.visible ? "" : normalItem.checked ? "qrc:/checkedbox.svg" : "qrc:/checkbox.svg"
            }

            MouseArea {
                anchors.fill: parent
                enabled: checkArea.visible
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    normalItem.checked = !normalItem.checked
                    if (!normalItem.checked) {
                        normallist.unpick(normalItem.onlyid)
                        return
                    }
                    normallist.pick({
                        name: model.name,
                        account: model.id,
                        activated: model.active,
                        id: normalItem.onlyid,
                        portimg: model.portrait ? model.portrait : Constants.defaultportrait
                    })
                }
            }
        }
    }
}
