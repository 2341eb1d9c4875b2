// The file card: the file's icon by type, its name and size, a progress bar while it moves.
// Once done, a click opens the file with the desktop's handler.
import QtQuick 2.11
import "../js/constants.js" as Constants

MessageBubble {
    id: fileBubble

    readonly property var palette: look("card", messpart.sentfrom, messpart.permission)
    readonly property var iconNames: ({ 6: "word.svg", 7: "pdf.svg", 8: "excel.svg", 9: "ppt.svg",
                                        10: "zip.svg", 11: "txt.svg", 13: "unknow.svg",
                                        102: "audio.svg" })

    function iconOf(type) {
        return "qrc:/fileicon/" + (iconNames[type] || "unknow.svg")
    }

    function open() {
        if (messpart.messstatus !== 1)
            return
        dialogModel.stopPlayer()
        desktopFunc.openFileUrl(messpart.filepath)
    }

    rw: appUi.dpiScaling(220)
    rh: appUi.dpiScaling(75)
    fillcolor: palette.fill
    hasborder: palette.border
    bordercolor: palette.borderColor
    angleImg: palette.angleImg
    receipt: !messpart.sentfrom && messpart.ding

    Image {
        id: icon
        objectName: "fileIcon"
        anchors.verticalCenter: parent.verticalCenter
        x: appUi.dpiScaling(messpart.sentfrom ? 10 : 13)
        width: appUi.dpiScaling(49)
        height: appUi.dpiScaling(60)
        source: fileBubble.iconOf(messpart.type)
    }

    Column {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: icon.right
        anchors.leftMargin: appUi.dpiScaling(10)
        width: appUi.dpiScaling(145)
        height: appUi.dpiScaling(45)

        Text {
            objectName: "fileName"
            width: parent.width
            height: appUi.dpiScaling(25)
            text: messpart.filename
            textFormat: Text.PlainText
            elide: Text.ElideRight
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }
        Text {
            objectName: "fileSize"
            visible: messpart.messstatus === 1 || messpart.messstatus === 2
            text: messpart.filesize
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(12)
            color: Constants.colors.neuterColor1
        }
        Rectangle {
            objectName: "progressBar"
            visible: messpart.messstatus === 0
            width: parent.width
            height: appUi.dpiScaling(5)
            color: Constants.colors.neuterColor5
            Rectangle {
                height: parent.height
                width: parent.width * Math.max(0, Math.min(100, messpart.messprogress)) / 100
                color: Constants.colors.applyColorC0
            }
        }
    }

    MouseArea {
        objectName: "openArea"
        width: fileBubble.rw
        height: fileBubble.rh
        hoverEnabled: true
        enabled: messpart.messstatus === 1
        onEntered: desktopFunc.showLinkCursor()
        onExited: desktopFunc.showNormalCursor()
        onClicked: fileBubble.open()
    }
}
