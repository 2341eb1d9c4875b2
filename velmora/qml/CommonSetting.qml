// The general settings: start with the desktop session and quit when the main window
// closes, and (with public and private messages) how a sender is shown. Everything is
// read from and written to settingModel.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: commonSetting

    readonly property bool idDisplay: productFunc.featurePubPrivSupport

    // The identity buttons show the stored value, also right after a click.
    function showPenName() {
        userIdRadio.checked = !settingModel.penNameVisible
        penNameRadio.checked = settingModel.penNameVisible
    }

    Component.onCompleted: settingModel.checkAutoStart()

    Connections {
        target: settingModel
        function onPenNameVisibleChange() {
            commonSetting.showPenName()
        }
    }

    // The section names keep clear of the window's divider on their left.
    Column {
        x: appUi.dpiScaling(16)
        y: appUi.dpiScaling(14)
        width: appUi.dpiScaling(80) - x
        spacing: appUi.dpiScaling(10)

        Text {
            width: parent.width
            height: appUi.dpiScaling(90)
            text: qsTr("Login")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor1
        }

        Text {
            objectName: "idDisplayTitle"
            visible: commonSetting.idDisplay
            width: parent.width
            height: appUi.dpiScaling(70)
            text: qsTr("ID Display")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor1
        }
    }

    Column {
        x: appUi.dpiScaling(80)
        y: appUi.dpiScaling(14)
        width: parent.width - x - appUi.dpiScaling(16)

        Column {
            spacing: appUi.dpiScaling(10)

            Repeater {
                model: [
                    { text: qsTr("Auto Start"), key: "start" },
                    { text: qsTr("When close main window,quit app"), key: "quit" }
                ]

                Parts.CustomCheckbox {
                    objectName: "loginBox" + index
                    height: appUi.dpiScaling(30)
                    txt: modelData.text
                    itemsign: index
                    checkstatus: settingModel[modelData.key]
                    changedfn: function(itemsign, checked) {
                        settingModel[modelData.key] = checked
                        appUi.log("changed item index is " + itemsign + ";value is" + checked)
                    }
                }
            }
        }

        Text {
            objectName: "publicHint"
            visible: commonSetting.idDisplay
            topPadding: appUi.dpiScaling(10)
            text: qsTr("Send or forward public information")
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor1
        }

        Row {
            objectName: "identityRow"
            visible: commonSetting.idDisplay
            topPadding: appUi.dpiScaling(14)
            spacing: appUi.dpiScaling(30)

            C1.ExclusiveGroup {
                id: identityGroup
            }

            Parts.CustomRadioButton {
                id: userIdRadio
                objectName: "userIdRadio"
                txt: qsTr("User ID")
                itemsign: 0
                radiogroup: identityGroup
                checkstatus: !settingModel.penNameVisible
                changedfn: function(itemsign) {
                    settingModel.penNameVisible = false
                    appUi.log("this radio group selected is " + itemsign)
                    commonSetting.showPenName()
                }
            }

            Parts.CustomRadioButton {
                id: penNameRadio
                objectName: "penNameRadio"
                txt: qsTr("Pen Name+User ID")
                itemsign: 1
                radiogroup: identityGroup
                checkstatus: settingModel.penNameVisible
                changedfn: function(itemsign) {
                    settingModel.penNameVisible = true
                    appUi.log("this radio group selected is " + itemsign)
                    commonSetting.showPenName()
                }
            }
        }
    }
}
