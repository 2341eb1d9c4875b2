// The notification page of the settings window: whether a new message plays a sound. The
// box shows the opposite of settingModel.muted and writes it back when toggled.
import QtQuick 2.11
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: messageNotice

    property string item: qsTr("Message notification")

    Text {
        objectName: "pageTitle"
        // Clear of the window's divider on its left.
        x: appUi.dpiScaling(16)
        y: appUi.dpiScaling(14)
        width: appUi.dpiScaling(80) - x
        text: messageNotice.item
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(14)
        color: Constants.colors.neuterColor1
    }

    Column {
        x: appUi.dpiScaling(80)
        y: appUi.dpiScaling(14)
        width: parent.width - x - appUi.dpiScaling(16)

        Parts.CustomCheckbox {
            objectName: "soundBox"
            height: appUi.dpiScaling(30)
            txt: qsTr("New message sound notification")
            checkstatus: !settingModel.muted
            changedfn: function(itemsign, checked) { settingModel.muted = !checked }
        }
    }
}
