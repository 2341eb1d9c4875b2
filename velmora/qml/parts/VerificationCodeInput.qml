// An SMS code field (1 to 6 digits) with the link that asks for a code. Send state 0: no
// number yet; 1: ready to send; 2: counting down. Asking starts a 60-second countdown that
// shows 59 at once; at 0 the link is ready again.
import QtQuick 2.11
import QtQuick.Controls 2.5 as C2
import "../js/constants.js" as Constants

Item {
    id: verificationInputCommponent

    property string title: qsTr("Account")
    property string placeholder: ""
    property bool lockedState: false
    property string verificationCode: ""
    property int verificationStatus: 0
    property string errorMsg: ""
    property int wholeWidth: 212
    property int countDownNumber: 60
    property var sendFn: function() {}
    property var keysFn: function(key) {}
    property bool verificationFocus: false
    readonly property alias sendLink: sendLink
    readonly property alias codeInput: codeInput

    width: appUi.dpiScaling(wholeWidth)
    height: errorLine.visible ? errorLine.y + errorLine.height : codeInput.y + codeInput.height

    onVerificationFocusChanged: {
        if (verificationFocus)
            codeInput.forceActiveFocus()
    }
    Component.onCompleted: {
        if (verificationFocus)
            codeInput.forceActiveFocus()
    }

    onVerificationStatusChanged: {
        if (verificationStatus === 2) {
            countDown.start()
        } else if (verificationStatus === 1) {
            countDown.stop()
            countDownNumber = 60
        }
    }

    Timer {
        id: countDown
        interval: 1000
        repeat: true
        triggeredOnStart: true
        onTriggered: {
            verificationInputCommponent.countDownNumber -= 1
            if (verificationInputCommponent.countDownNumber > 0)
                return
            stop()
            verificationInputCommponent.verificationStatus = 1
            verificationInputCommponent.countDownNumber = 60
        }
    }

    Text {
        id: caption
        text: verificationInputCommponent.title
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor1
    }

    C2.TextField {
        id: codeInput
        y: caption.height + appUi.dpiScaling(4)
        width: parent.width - appUi.dpiScaling(80)
        height: appUi.dpiScaling(32)
        leftPadding: appUi.dpiScaling(8)
        text: verificationInputCommponent.verificationCode
        placeholderText: verificationInputCommponent.placeholder
        placeholderTextColor: Constants.colors.neuterColor1
        validator: RegExpValidator { regExp: /^[0-9]{1,6}$/ }
        selectByMouse: true
        readOnly: verificationInputCommponent.lockedState
        renderType: Text.NativeRendering
        color: Constants.colors.neuterColor0
        font.pixelSize: appUi.dpiScaling(text.length ? 14 : 12)
        background: Rectangle {
            border.width: 1
            border.color: Constants.colors.neuterColor3
            radius: appUi.dpiScaling(Constants.radius)
        }

        onTextChanged: verificationInputCommponent.verificationCode = text
        Keys.onPressed: verificationInputCommponent.keysFn(event.key)
    }

    Text {
        id: sendLink
        objectName: "sendLink"

        readonly property bool clickable: verificationInputCommponent.verificationStatus === 1
                                          && !verificationInputCommponent.lockedState

        x: codeInput.width
        y: codeInput.y
        width: appUi.dpiScaling(80)
        height: appUi.dpiScaling(32)
        // The countdown's text nearly fills the link: it keeps a gap to the field and
        // shrinks rather than touch it.
        leftPadding: appUi.dpiScaling(8)
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: appUi.dpiScaling(9)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: verificationInputCommponent.verificationStatus === 2
              ? qsTr("Resend(") + verificationInputCommponent.countDownNumber + "s)"
              : qsTr("Send Verification Code")
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: verificationInputCommponent.verificationStatus === 1 ? Constants.colors.mainColor0
                                                                    : Constants.colors.neuterColor1

        MouseArea {
            anchors.fill: parent
            enabled: sendLink.clickable
            cursorShape: sendLink.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: {
                verificationInputCommponent.verificationStatus = 2
                verificationInputCommponent.sendFn()
            }
        }
    }

    Text {
        id: errorLine
        x: appUi.dpiScaling(8)
        y: codeInput.y + codeInput.height + appUi.dpiScaling(4)
        visible: verificationInputCommponent.errorMsg !== ""
        text: verificationInputCommponent.errorMsg
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.applyColorA0
    }
}
