// The tool tip of every screen: a white rounded plate with a soft shadow and one line of text.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

C2.ToolTip {
    id: tooltip

    property alias tip: tipText.text
    property alias tipColor: tipText.color

    timeout: 5000
    bottomMargin: appUi.dpiScaling(12)
    width: tipText.implicitWidth + appUi.dpiScaling(10)
    height: appUi.dpiScaling(24)
    // The place above the parent follows the height, not what the negative paddings leave.
    implicitHeight: height
    topPadding: -appUi.dpiScaling(8)
    // As much below: the text, centred in its box, is centred on the plate.
    bottomPadding: topPadding

    contentItem: Text {
        id: tipText
        color: Constants.colors.neuterColor0
        font.pixelSize: appUi.dpiScaling(12)
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Item {
        Rectangle {
            id: plate
            anchors.fill: parent
            color: "white"
            radius: appUi.dpiScaling(Constants.radius)
        }
        DropShadow {
            anchors.fill: plate
            source: plate
            color: Constants.colors.neuterColor6
            samples: appUi.dpiScaling(16)
        }
    }
}
