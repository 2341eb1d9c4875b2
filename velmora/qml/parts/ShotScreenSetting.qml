// The small popup of the composer's screenshot button: one option, hiding the current
// window while a screenshot is taken (settingModel.hide).
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

C2.Popup {
    id: theMenu

    width: appUi.dpiScaling(175)
    height: appUi.dpiScaling(32)
    padding: 0
    closePolicy: C2.Popup.CloseOnEscape | C2.Popup.CloseOnReleaseOutside

    background: Item {
        Rectangle {
            id: plate
            anchors.fill: parent
            color: Constants.colors.neuterColor4
            radius: appUi.dpiScaling(Constants.radius)
        }
        DropShadow {
            anchors.fill: plate
            source: plate
            color: Constants.colors.neuterColor6
            samples: appUi.dpiScaling(16)
        }
    }

    contentItem: Item {
        CustomRadioButton {
            id: hideOption
            objectName: "hideOption"
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 2
            anchors.verticalCenterOffset: 1
            spacing: 5
            txtcolor: Constants.colors.neuterColor1
            txt: qsTr("Hide current window when screenshot")
            checkstatus: settingModel.hide
            // Only the user's changes go to the setting, not the setting's own.
            onCheckedChanged: {
                if (renderstatus === 1 && checked !== settingModel.hide)
                    settingModel.setHide(checked)
            }
        }
    }
}
