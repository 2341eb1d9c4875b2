// The mention list (crumb 8): the group members groupAtModel offers while the user types "@"
// in the composer, which places the list and sets its height. The model's active row is
// marked and kept in view; a click chooses a member.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: groupTip

    readonly property int activeItem: groupAtModel.activeItem

    width: appUi.dpiScaling(144)

    onActiveItemChanged: tipList.positionViewAtIndex(activeItem, ListView.Contain)

    Parts.WindowShadow {
        width: parent.width
        height: parent.height + appUi.dpiScaling(10)
    }

    ListView {
        id: tipList
        objectName: "tipList"
        anchors.fill: parent
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: groupAtModel
        currentIndex: groupTip.activeItem
        C2.ScrollBar.vertical: C2.ScrollBar {}

        delegate: Rectangle {
            id: tipItem
            objectName: "tipItem" + index

            readonly property bool activeRow: index === groupTip.activeItem

            width: tipList.width
            height: appUi.dpiScaling(25)
            color: rowArea.containsMouse ? Constants.colors.neuterColor5
                 : activeRow ? Constants.colors.neuterColor3 : "transparent"

            Row {
                x: appUi.dpiScaling(8)
                anchors.verticalCenter: parent.verticalCenter
                spacing: appUi.dpiScaling(2)

                Text {
                    width: Math.min(implicitWidth, tipItem.width - appUi.dpiScaling(16)
                                    - (unactivated.visible ? unactivated.width + appUi.dpiScaling(2) : 0))
                    text: model.name || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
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

            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: groupAtModel.clickItemByMouse(index)
            }
        }
    }
}
