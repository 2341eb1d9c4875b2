// A titled single-line input with an error line below it. In password mode Ctrl+V is
// swallowed, so nothing can be pasted into the field.
import QtQuick 2.11
import QtQuick.Controls 2.5 as C2
import "../js/constants.js" as Constants

Item {
    id: normalInputCommponent

    property string title: qsTr("Account")
    property bool lockedState: false
    property string placeholder: ""
    property string inputText: ""
    property bool isPassward: false
    property string errorMsg: ""
    property bool available: true
    property int normalInputWidth: 212

    width: appUi.dpiScaling(normalInputWidth)
    height: errorLine.visible ? errorLine.y + errorLine.height : field.y + field.height

    Text {
        id: caption
        text: normalInputCommponent.title
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor1
    }

    C2.TextField {
        id: field
        y: caption.height + appUi.dpiScaling(4)
        width: parent.width
        height: appUi.dpiScaling(32)
        leftPadding: appUi.dpiScaling(8)
        text: normalInputCommponent.inputText
        placeholderText: normalInputCommponent.placeholder
        placeholderTextColor: Constants.colors.neuterColor1
        echoMode: normalInputCommponent.isPassward ? TextInput.Password : TextInput.Normal
        selectByMouse: true
        readOnly: !normalInputCommponent.available || normalInputCommponent.lockedState
        renderType: Text.NativeRendering
        color: normalInputCommponent.available ? Constants.colors.neuterColor0
                                               : Constants.colors.neuterColor1
        font.pixelSize: appUi.dpiScaling(text.length ? 14 : 12)
        background: Rectangle {
            color: normalInputCommponent.available ? "white" : Constants.colors.neuterColor5
            border.width: normalInputCommponent.available ? 1 : 0
            border.color: Constants.colors.neuterColor3
            radius: appUi.dpiScaling(Constants.radius)
        }

        onTextChanged: normalInputCommponent.inputText = text
        Keys.onPressed: {
            var paste = event.key === Qt.Key_V && (event.modifiers & Qt.ControlModifier)
            if (normalInputCommponent.isPassward && paste)
                event.accepted = true
        }
    }

    Text {
        id: errorLine
        x: appUi.dpiScaling(8)
        y: field.y + field.height + appUi.dpiScaling(4)
        visible: normalInputCommponent.errorMsg !== ""
        text: normalInputCommponent.errorMsg
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.applyColorA0
    }
}
