// The bubble of a message that could not be decrypted: a fixed placeholder text.
import QtQuick 2.11
import "../js/constants.js" as Constants

MessageBubble {
    id: errorBubble

    readonly property var palette: look("error", messpart.sentfrom, messpart.permission)

    rw: appUi.dpiScaling(110)
    rh: appUi.dpiScaling(38)
    fillcolor: palette.fill
    hasborder: false

    Text {
        objectName: "placeholder"
        anchors.centerIn: parent
        text: "AAAAAjc4BAA="
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(14)
        color: errorBubble.textColor(messpart.sentfrom)
    }
}
