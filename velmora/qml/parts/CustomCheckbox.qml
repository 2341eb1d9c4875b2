// A check box with the product's square indicator. Every change of checked after the
// component is complete calls changedfn, so the initial state never calls it.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import "../js/constants.js" as Constants

C1.CheckBox {
    id: customCheckbox

    property string txt: "checkbox"
    property bool checkstatus: false
    property color txtcolor: Constants.colors.neuterColor0
    property var itemsign
    property var changedfn: function(itemsign, checked, appUi) {}
    property int renderstatus: 0

    checked: checkstatus
    width: Math.ceil(labelMetrics.advanceWidth) + appUi.dpiScaling(30)

    TextMetrics {
        id: labelMetrics
        text: customCheckbox.txt
        font.pixelSize: appUi.dpiScaling(14)
    }

    style: C1Styles.CheckBoxStyle {
        // The label starts 22 from the left edge: a 14 box and 8 of spacing.
        spacing: appUi.dpiScaling(8)
        indicator: Rectangle {
            implicitWidth: appUi.dpiScaling(14)
            implicitHeight: appUi.dpiScaling(14)
            color: "transparent"
            Image {
                anchors.fill: parent
                sourceSize: Qt.size(width, height)
                source: control.checked ? "qrc:/checkedbox.svg" : "qrc:/checkbox.svg"
            }
        }
        label: Item {
            implicitWidth: labelText.implicitWidth
            implicitHeight: labelText.implicitHeight
            Text {
                id: labelText
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -appUi.dpiScaling(1)
                horizontalAlignment: Text.AlignLeft
                text: control.txt
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: control.txtcolor
            }
        }
    }

    onCheckedChanged: {
        if (renderstatus === 1)
            changedfn(itemsign, checked, appUi)
    }
    Component.onCompleted: renderstatus = 1
}
