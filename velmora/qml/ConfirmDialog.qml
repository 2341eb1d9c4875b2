// The modal confirmation dialog that appUi.createConfirmDialog opens: a title, a rich-text
// message, a confirm button and an optional cancel button. Dragging it keeps it 1 pixel
// inside its parent window.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtGraphicalEffects 1.0
import "parts" as Parts
import "js/constants.js" as Constants

C2.Dialog {
    id: confirmDialog

    property var content: "no content"
    property bool cancelEnabled: false
    property var okLabel: cancelEnabled ? qsTr("Confirm") : qsTr("OK")
    property var cancelLabel: qsTr("Cancel")
    property var customTitle: ""
    property int customWidth: 0

    // Keeps one coordinate of the dialog 1 pixel inside its parent.
    function keptInside(position, size, parentSize) {
        if (position < 1)
            return 1
        if (position + size >= parentSize)
            return parentSize - size - 1
        return position
    }

    title: customTitle ? customTitle : qsTr("Prompt")
    modal: true
    dim: false
    focus: true
    // Escape closes (rejects) only a dialog that offers cancelling: the popup's own Escape
    // handling runs before the button row sees the key.
    closePolicy: cancelEnabled ? C2.Popup.CloseOnEscape : C2.Popup.NoAutoClose
    padding: 1
    width: appUi.dpiScaling(customWidth ? customWidth : Constants.window.dialog.width)
    height: Math.max(appUi.dpiScaling(56 + 64 + 56) + message.height,
                     appUi.dpiScaling(Constants.window.dialog.height))
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    header: Item {
        height: appUi.dpiScaling(56)

        Text {
            anchors.centerIn: parent
            text: confirmDialog.title
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }
    }

    background: Item {
        Rectangle {
            id: plate
            anchors.fill: parent
            visible: desktopFunc.supportTransparent
            color: Constants.colors.neuterColor1
        }

        DropShadow {
            anchors.fill: plate
            source: plate
            visible: desktopFunc.supportTransparent
            color: Constants.colors.neuterColor6
            samples: appUi.dpiScaling(16)
        }

        Rectangle {
            anchors.fill: parent
            color: "white"
            border.width: desktopFunc.supportTransparent ? 0 : 1
            border.color: Constants.colors.neuterColor1
        }

        MouseArea {
            property point last

            anchors.fill: parent
            onPressed: last = mapToGlobal(mouse.x, mouse.y)
            onPositionChanged: {
                var pointer = mapToGlobal(mouse.x, mouse.y)
                var owner = confirmDialog.parent
                confirmDialog.x = confirmDialog.keptInside(confirmDialog.x + pointer.x - last.x,
                                                           confirmDialog.width, owner.width)
                confirmDialog.y = confirmDialog.keptInside(confirmDialog.y + pointer.y - last.y,
                                                           confirmDialog.height, owner.height)
                last = pointer
            }
        }
    }

    contentItem: Item {
        Text {
            id: message
            y: appUi.dpiScaling(32)
            width: parent.width
            leftPadding: appUi.dpiScaling(24)
            rightPadding: appUi.dpiScaling(24)
            text: confirmDialog.content
            textFormat: Text.RichText
            renderType: Text.NativeRendering
            wrapMode: Text.Wrap
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor1
        }

        Row {
            id: buttonRow
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            height: appUi.dpiScaling(64)
            spacing: appUi.dpiScaling(32)
            focus: true

            Keys.onReturnPressed: confirmDialog.accept()
            Keys.onEnterPressed: confirmDialog.accept()
            // Accepted either way: a dialog without a cancel button ignores Escape.
            Keys.onEscapePressed: {
                if (confirmDialog.cancelEnabled)
                    confirmDialog.reject()
            }

            Rectangle {
                id: cancelButton
                anchors.verticalCenter: parent.verticalCenter
                visible: confirmDialog.cancelEnabled
                width: appUi.dpiScaling(88)
                height: appUi.dpiScaling(32)
                radius: appUi.dpiScaling(Constants.radius)
                color: cancelArea.containsMouse ? Constants.colors.neuterColor5 : "white"
                border.width: 1
                border.color: Constants.colors.neuterColor3

                Text {
                    anchors.centerIn: parent
                    text: confirmDialog.cancelLabel
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: confirmDialog.reject()
                }
            }

            Parts.NormalButton {
                id: confirmButton
                anchors.verticalCenter: parent.verticalCenter
                btnWidth: 88
                btnHeight: 32
                btnFontSize: 14
                btnText: confirmDialog.okLabel
                btnClickFn: function() {
                    confirmDialog.accept()
                }
            }
        }
    }
}
