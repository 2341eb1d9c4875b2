// The video bubble: the picture bubble sized by the video itself (no minimum), under a dark
// veil, with the play mark once the video is there. A click opens it in the media window.
import QtQuick 2.11
import "../js/constants.js" as Constants

ImageMessage {
    id: videoBubble

    mediaSize: messpart.mediasize
    keepsMinimum: false
    setsRowIndex: false
    veiled: true
    fileIsPicture: false
    progressLayer: Item {
        Row {
            anchors.centerIn: parent
            spacing: appUi.dpiScaling(4)
            Loading {
                running: true
                whiteIcon: true
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "progressText"
                anchors.verticalCenter: parent.verticalCenter
                text: messpart.messprogress + "%"
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor4
            }
        }
    }
    failedLayer: Rectangle {
        color: Constants.colors.neuterColor7
        Image {
            anchors.centerIn: parent
            width: appUi.dpiScaling(42)
            height: appUi.dpiScaling(42)
            opacity: 0.6
            source: "qrc:/videoplay.svg"
        }
    }
    doneLayer: Item {
        Image {
            anchors.centerIn: parent
            width: appUi.dpiScaling(42)
            height: appUi.dpiScaling(42)
            source: "qrc:/videoplay.svg"
        }
    }
}
