// One text box of the screenshot overlay: an editor that grows with its text up to the
// room left in the selection, bordered while it can be edited. A text longer than 100
// characters is cut back to 100.
import QtQuick 2.11

Rectangle {
    id: textBox

    property real textX
    property real textY
    property color textColor: "red"
    property int textSize: 18
    property int maxWidth
    property int maxHeight
    property bool canEdit: true
    readonly property alias text: thisInput.text
    readonly property int maxLength: 100

    x: textX
    y: textY
    width: thisInput.width + 10
    height: Math.max(26, thisInput.height + 10)
    color: "transparent"
    clip: true
    border.width: canEdit ? 1 : 0
    border.color: textColor

    TextEdit {
        id: thisInput
        objectName: "thisInput"
        x: 5
        y: 5
        width: Math.min(measure.implicitWidth + 20, textBox.maxWidth - 10)
        height: Math.min(contentHeight + 10, textBox.maxHeight - 10)
        font.family: "Microsoft YaHei"
        font.pixelSize: textBox.textSize
        color: textBox.textColor
        wrapMode: TextEdit.WrapAnywhere
        textFormat: TextEdit.PlainText
        renderType: Text.NativeRendering
        readOnly: !textBox.canEdit
        focus: true

        onTextChanged: {
            if (length > textBox.maxLength)
                remove(textBox.maxLength, length)
        }

        // The text's own width, unwrapped (the longest line).
        Text {
            id: measure
            visible: false
            font: thisInput.font
            text: thisInput.text
            textFormat: Text.PlainText
        }
    }

    Component.onCompleted: thisInput.forceActiveFocus()
}
