// The one-entry menu offering to mention a group member ("@" and the name) in the composer;
// the main window holds one and the message list opens it on a member's avatar.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtGraphicalEffects 1.0
import "js/constants.js" as Constants

C2.Menu {
    id: personAtMenu

    property var groupId
    property var accountId

    signal atClicked(var groupId, var accounId)

    function openAt(group, targetId) {
        groupId = group
        accountId = targetId
        popup()
    }

    parent: C2.Overlay.overlay
    focus: true
    padding: 0
    closePolicy: C2.Popup.CloseOnEscape | C2.Popup.CloseOnReleaseOutside
    width: entry.width
    height: entry.height

    background: Item {
        Rectangle {
            id: plate
            anchors.fill: parent
            color: Constants.colors.neuterColor4
        }
        DropShadow {
            anchors.fill: plate
            source: plate
            samples: 16
            color: Constants.colors.neuterColor6
        }
    }

    C2.MenuItem {
        id: entry
        objectName: "atEntry"
        padding: 0
        width: label.width + appUi.dpiScaling(20)
        height: appUi.dpiScaling(30)
        contentItem: Item {
            Text {
                id: label
                objectName: "atName"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, appUi.dpiScaling(80))
                height: appUi.dpiScaling(30)
                text: groupAtModel.atName(personAtMenu.groupId, personAtMenu.accountId)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignHCenter
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }
        }
        background: Rectangle {
            color: entry.hovered ? Constants.colors.neuterColor3 : Constants.colors.neuterColor4
        }
        onTriggered: {
            personAtMenu.atClicked(personAtMenu.groupId, personAtMenu.accountId)
            personAtMenu.close()
        }
    }
}
