// A test window that makes the screens scale as on a screen of another DPI.
import QtQuick 2.11
import "library" as Library
import "parts" as Parts

Library.Window {
    id: highDpiTest

    readonly property var dpis: [96, 120, 144, 168, 192]
    readonly property var labels: ["100%", "125%", "150%", "175%", "200%"]

    // The entry of the DPI in use; 0 for a DPI off the list.
    function currentDpi() {
        var index = dpis.indexOf(environmentModel.dpi)
        return index < 0 ? 0 : index
    }

    function setCurrentDpi(index) {
        appUi.log("Set dpi index:", index)
        environmentModel.simulateDpi(dpis[index])
    }

    resizable: false
    realWidth: appUi.dpiScaling(200)
    realHeight: appUi.dpiScaling(200)

    content: Item {
        anchors.fill: parent

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            y: appUi.dpiScaling(30)
            spacing: appUi.dpiScaling(8)

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Dpi Setting:")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
            }

            Parts.CustomComboBox {
                id: dpiBox
                objectName: "dpiBox"
                width: appUi.dpiScaling(90)
                modeldata: highDpiTest.labels
                activeitem: highDpiTest.labels[highDpiTest.currentDpi()]
            }
        }

        Parts.NormalButton {
            objectName: "setButton"
            anchors.horizontalCenter: parent.horizontalCenter
            y: appUi.dpiScaling(100)
            btnWidth: 116
            btnHeight: 40
            btnFontSize: 16
            btnText: qsTr("Setting")
            btnClickFn: function() {
                highDpiTest.setCurrentDpi(dpiBox.currentIndex)
                appUi.closeDynamicWindows(highDpiTest.name)
            }
        }
    }
}
