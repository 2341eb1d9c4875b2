// The small menu of the main window's settings button: "Setting" and "About". The "About"
// row carries a dot while a newer version is offered.
import QtQuick 2.11
import QtQuick.Controls 2.5 as C2
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

C2.Popup {
    id: theMenu

    width: appUi.dpiScaling(100)
    height: appUi.dpiScaling(70)
    padding: 0
    closePolicy: C2.Popup.CloseOnEscape | C2.Popup.CloseOnReleaseOutside

    background: Item {
        Rectangle {
            id: plate
            anchors.fill: parent
            radius: Constants.radius
            color: "white"
        }

        DropShadow {
            anchors.fill: plate
            source: plate
            color: Constants.colors.neuterColor6
            samples: 16
        }
    }

    contentItem: Column {
        Repeater {
            model: [qsTr("Setting"), qsTr("About")]

            Rectangle {
                objectName: "menuRow" + index
                width: theMenu.width
                height: appUi.dpiScaling(35)
                radius: Constants.radius
                color: rowArea.containsMouse ? Constants.colors.neuterColor5 : "transparent"

                Text {
                    anchors.centerIn: parent
                    text: modelData
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Rectangle {
                    objectName: "newDot"
                    visible: index === 1 && updateModel.hasNew
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(10)
                    width: appUi.dpiScaling(6)
                    height: width
                    radius: appUi.dpiScaling(3)
                    color: Constants.colors.mainColor0
                }

                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        theMenu.close()
                        if (index === 0)
                            appUi.createSettingWindow()
                        else
                            appUi.createAboutWindow()
                    }
                }
            }
        }
    }
}
