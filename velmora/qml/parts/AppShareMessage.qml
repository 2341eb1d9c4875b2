// The shared-app card: who shared it, the shared object's title and picture, and the app's
// logo and name. The app is used on the phone only: a press shows that notice.
import QtQuick 2.11
import QtQuick.Window 2.2 as QW
import "../js/constants.js" as Constants

MessageBubble {
    id: appShareBubble

    readonly property var palette: look("card", messpart.sentfrom, messpart.permission)
    readonly property var appShare: parsedShare(message.appShare)
    readonly property string thumbPath: message.attachment ? message.attachment.thumbPath || "" : ""

    // The record's shared object, whether it arrives as an object or as JSON text.
    function parsedShare(share) {
        if (typeof share !== "string")
            return share || {}
        try {
            return JSON.parse(share) || {}
        } catch (error) {
            return {}
        }
    }

    function open() {
        if (messpart.messstatus !== 1)
            return
        dialogModel.stopPlayer()
        appUi.createConfirmDialog(QW.Window.window, {
            // The dialog shows rich text; the app's name comes with the sender's message.
            content: qsTr("Please use it on mobile phone") + Constants.escapeHtml(appShare.vmobject_appname || "")
        })
    }

    rw: appUi.dpiScaling(220)
    rh: appUi.dpiScaling(120)
    fillcolor: palette.fill
    hasborder: palette.border
    bordercolor: palette.borderColor
    angleImg: palette.angleImg
    receipt: !messpart.sentfrom && messpart.ding

    Column {
        anchors.centerIn: parent
        width: appUi.dpiScaling(190)
        height: appUi.dpiScaling(100)
        spacing: appUi.dpiScaling(4)

        Text {
            objectName: "sharedBy"
            width: parent.width
            height: appUi.dpiScaling(16)
            text: qsTr("From ") + messpart.originName + qsTr(" share")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(12)
            color: Constants.colors.neuterColor1
        }

        Item {
            width: parent.width
            height: appUi.dpiScaling(50)

            Text {
                objectName: "appTitle"
                width: appUi.dpiScaling(135)
                height: parent.height
                text: appShareBubble.appShare.vmobject_title || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Image {
                objectName: "appImage"
                anchors.right: parent.right
                width: appUi.dpiScaling(50)
                height: appUi.dpiScaling(50)
                fillMode: Image.PreserveAspectFit
                source: appShareBubble.thumbPath !== "" ? appShareBubble.thumbPath
                                                        : "qrc:/fileicon/unknow.svg"
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Constants.colors.neuterColor3
        }

        Row {
            spacing: appUi.dpiScaling(4)

            WanePortrait {
                objectName: "appLogo"
                anchors.verticalCenter: parent.verticalCenter
                portwidth: appUi.dpiScaling(13)
                portimg: appShareBubble.localImage(appShareBubble.appShare.vmobject_logo_id,
                                                   "qrc:/linkIcon.svg")
            }
            Text {
                objectName: "appName"
                anchors.verticalCenter: parent.verticalCenter
                text: appShareBubble.appShare.vmobject_appname || ""
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }
    }

    MouseArea {
        objectName: "openArea"
        width: appShareBubble.rw
        height: appShareBubble.rh
        hoverEnabled: true
        enabled: messpart.messstatus === 1
        onEntered: desktopFunc.showLinkCursor()
        onExited: desktopFunc.showNormalCursor()
        onPressed: appShareBubble.open()
    }
}
