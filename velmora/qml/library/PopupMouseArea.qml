// A clickable area that opens a popup. A press while the popup is open lets the popup's
// own close policy close it, and the release of that press does not open it again.
import QtQuick 2.11

MouseArea {
    id: popupMA

    property var target
    property bool targetCloseTriggered: false

    signal openClicked(var mouse)

    // A target without `opened` (a cell that opens a dialog) is never open.
    function targetOpen() {
        return !!target && target.opened === true
    }

    acceptedButtons: Qt.LeftButton | Qt.RightButton
    cursorShape: !enabled || targetOpen() ? Qt.ArrowCursor : Qt.PointingHandCursor
    onPressed: targetCloseTriggered = targetOpen()
    onClicked: {
        if (mouse.button === Qt.LeftButton && target && !targetCloseTriggered)
            openClicked(mouse)
    }
}
