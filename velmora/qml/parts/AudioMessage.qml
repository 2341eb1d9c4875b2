// The voice bubble: the wave icon and the length in seconds, as wide as the length (a
// 60-second message fills the widest text bubble), with a red dot until a received message
// is listened to. A click plays or stops it.
import QtQuick 2.11
import "../js/constants.js" as Constants

MessageBubble {
    id: audioBubble

    readonly property var palette: look("voice", messpart.sentfrom, messpart.permission)
    readonly property int maxWidth: 0.7 * (comtactMess.width - appUi.dpiScaling(30)
                                           - avatarwrap.width - messageRow.spacing)
    readonly property int seconds: Math.ceil(messpart.duration / 1000)
    property bool noticed: false

    // 60 wide at 0 s, growing with the length to the widest text bubble at 60 s.
    function voiceWidth(durationMs, widest) {
        var least = appUi.dpiScaling(60)
        return Math.ceil((widest - least) * durationMs / 60000 + least)
    }

    function play() {
        if (messpart.messstatus !== 1)
            return
        noticed = true
        if (messpart.playing)
            dialogModel.stopPlayer()
        else
            dialogModel.playMessageById(message.messageId)
    }

    rw: voiceWidth(messpart.duration, maxWidth)
    rh: appUi.dpiScaling(38)
    fillcolor: palette.fill
    hasborder: palette.border
    bordercolor: palette.borderColor
    angleImg: palette.angleImg
    receipt: !messpart.sentfrom && messpart.ding

    AudioPlay {
        id: wave
        objectName: "wave"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: messpart.sentfrom ? undefined : parent.left
        anchors.right: messpart.sentfrom ? parent.right : undefined
        anchors.leftMargin: appUi.dpiScaling(15)
        anchors.rightMargin: appUi.dpiScaling(15)
        audiofrom: messpart.sentfrom
        action: messpart.playing
    }

    Text {
        objectName: "seconds"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: messpart.sentfrom ? undefined : wave.right
        anchors.right: messpart.sentfrom ? wave.left : undefined
        anchors.leftMargin: appUi.dpiScaling(8)
        anchors.rightMargin: appUi.dpiScaling(8)
        text: audioBubble.seconds + "\""
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: audioBubble.textColor(messpart.sentfrom)
    }

    Rectangle {
        id: messnotice
        objectName: "messnotice"
        x: audioBubble.rw + appUi.dpiScaling(8)
        y: 0
        width: appUi.dpiScaling(8)
        height: appUi.dpiScaling(8)
        radius: appUi.dpiScaling(4)
        color: Constants.colors.applyColorA0
        visible: !messpart.sentfrom && !messpart.listened && messpart.messstatus === 1
                 && !audioBubble.noticed
    }

    MouseArea {
        objectName: "playArea"
        width: audioBubble.rw
        height: audioBubble.rh
        hoverEnabled: true
        onEntered: desktopFunc.showLinkCursor()
        onExited: desktopFunc.showNormalCursor()
        onClicked: audioBubble.play()
    }
}
