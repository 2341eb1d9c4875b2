// A radio button with the product's round indicator. changedfn runs when the button becomes
// checked after the component is complete, so the initial state never calls it.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import "../js/constants.js" as Constants

C1.RadioButton {
    id: customRadioButton

    property string txt: "checkbox"
    property bool checkstatus: false
    property color txtcolor: Constants.colors.neuterColor0
    property int spacing: 10
    property var radiogroup
    property var changedfn
    property var itemsign
    property int renderstatus: 0
    property int wrapWidth: 0

    checked: checkstatus
    exclusiveGroup: radiogroup ? radiogroup : null
    width: wrapWidth ? appUi.dpiScaling(wrapWidth) : implicitWidth + appUi.dpiScaling(spacing)

    style: C1Styles.RadioButtonStyle {
        spacing: appUi.dpiScaling(8)
        indicator: Image {
            width: appUi.dpiScaling(14)
            height: appUi.dpiScaling(14)
            sourceSize: Qt.size(width, height)
            source: control.checked ? "qrc:/radio1.svg" : "qrc:/radio0.svg"
        }
        label: Text {
            width: control.wrapWidth ? appUi.dpiScaling(control.wrapWidth) : implicitWidth
            topPadding: -appUi.dpiScaling(4)
            text: control.txt
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideRight
            font.pixelSize: appUi.dpiScaling(14)
            color: control.txtcolor
        }
    }

    onCheckedChanged: {
        if (checked && renderstatus === 1 && changedfn)
            changedfn(itemsign, appUi)
    }
    Component.onCompleted: renderstatus = 1
}
