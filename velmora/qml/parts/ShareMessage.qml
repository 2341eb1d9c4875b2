// The link card: the page's title, its description and its picture. Once done, a press
// opens the page.
import QtQuick 2.11
import "../js/constants.js" as Constants

MessageBubble {
    id: shareBubble

    readonly property var palette: look("card", messpart.sentfrom, messpart.permission)
    readonly property int padding: appUi.dpiScaling(10)
    property bool imageFailed: false

    function open() {
        if (messpart.messstatus !== 1)
            return
        dialogModel.stopPlayer()
        dialogModel.openWebpage(message.messageId)
    }

    rw: appUi.dpiScaling(220)
    rh: content.height + appUi.dpiScaling(20)
    fillcolor: palette.fill
    hasborder: palette.border
    bordercolor: palette.borderColor
    angleImg: palette.angleImg
    receipt: !messpart.sentfrom && messpart.ding

    Column {
        id: content
        x: shareBubble.padding
        y: shareBubble.padding
        width: shareBubble.rw - 2 * shareBubble.padding
        spacing: appUi.dpiScaling(4)

        Text {
            id: title
            objectName: "shareTitle"
            width: parent.width
            height: Math.min(implicitHeight, appUi.dpiScaling(40))
            clip: true
            text: messpart.sharetitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        Item {
            width: parent.width
            height: Math.max(description.height, picture.height)

            Text {
                id: description
                objectName: "shareContent"
                width: appUi.dpiScaling(125)
                height: appUi.dpiScaling(title.paintedWidth < appUi.dpiScaling(135) ? 40 : 58)
                clip: true
                text: messpart.sharecontent
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Image {
                id: picture
                objectName: "shareImage"
                anchors.right: parent.right
                width: appUi.dpiScaling(50)
                height: appUi.dpiScaling(50)
                fillMode: Image.PreserveAspectFit
                source: shareBubble.imageFailed ? "qrc:/defaultlink.svg"
                    : shareBubble.localImage(messpart.shareimg, "qrc:/defaultlink.svg")
                onStatusChanged: {
                    if (status === Image.Error)
                        shareBubble.imageFailed = true
                }
            }
        }
    }

    MouseArea {
        objectName: "openArea"
        width: shareBubble.rw
        height: shareBubble.rh
        hoverEnabled: true
        enabled: messpart.messstatus === 1
        onEntered: desktopFunc.showLinkCursor()
        onExited: desktopFunc.showNormalCursor()
        onPressed: shareBubble.open()
    }
}
