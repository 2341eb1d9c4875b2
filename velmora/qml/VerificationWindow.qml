// The SMS verification window of a password sign-in that needs a second factor. "Sure"
// hands the code on and the window stays open (it closes with the other secondary windows
// once signed in); a failure shows the model's text as a toast, after which Sure may be
// pressed again. "Cancel" or Escape in the code field closes it.
import QtQuick 2.11
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: verificationWindow

    property string tipText: ""
    property string phoneNumber: ""
    property int contentWidth: 220
    readonly property int verificationStatus: appUi.qrcodeloginstatus
    property var ensurefn: function(code) {}
    property var cancelfn: function() {}
    property var sendSMS: function() {}

    function sure() {
        if (sureButton.btnDisabled || sureButton.loadingStatus)
            return
        sureButton.loadingStatus = true
        ensurefn(codeInput.verificationCode)
    }

    function cancel() {
        if (cancelButton.btnDisabled)
            return
        cancelfn()
        appUi.closeDynamicWindows(name)
    }

    modality: Qt.WindowModal
    needButton: false
    resizable: false
    realWidth: appUi.dpiScaling(Constants.window.verification.width)
    realHeight: appUi.dpiScaling(Constants.window.verification.height)

    onVerificationStatusChanged: {
        if (verificationStatus !== 6)
            return
        var component = Qt.createComponent("CommonToast.qml")
        component.createObject(toastArea, {
            toastTxt: qrLoginModel.errorInfo,
            toastTarget: toastArea,
            callbackFn: function() {
                sureButton.loadingStatus = false
            }
        })
    }

    content: Item {
        anchors.fill: parent

        Item {
            id: header
            anchors.horizontalCenter: parent.horizontalCenter
            y: -appUi.dpiScaling(8)
            width: appUi.dpiScaling(verificationWindow.contentWidth)
            height: appUi.dpiScaling(80)

            Text {
                id: title
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("SMS Verification")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Text {
                objectName: "tipText"
                anchors.top: title.bottom
                anchors.topMargin: appUi.dpiScaling(8)
                width: parent.width
                height: appUi.dpiScaling(40)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: verificationWindow.tipText
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }

        Item {
            id: toastArea
            objectName: "toastArea"
            y: appUi.dpiScaling(70)
            width: parent.width
            height: appUi.dpiScaling(40)
        }

        Parts.NormalFormInput {
            anchors.horizontalCenter: parent.horizontalCenter
            y: header.y + header.height + appUi.dpiScaling(40)
            normalInputWidth: verificationWindow.contentWidth
            title: qsTr("Current Account")
            inputText: verificationWindow.phoneNumber
            available: false
        }

        Parts.VerificationCodeInput {
            id: codeInput
            objectName: "codeInput"
            anchors.horizontalCenter: parent.horizontalCenter
            y: header.y + header.height + appUi.dpiScaling(112)
            wholeWidth: verificationWindow.contentWidth
            title: qsTr("Verification Code")
            verificationStatus: 1
            verificationFocus: true
            sendFn: verificationWindow.sendSMS
            keysFn: function(key) {
                if (key === Qt.Key_Return || key === Qt.Key_Enter)
                    verificationWindow.sure()
                else if (key === Qt.Key_Escape)
                    verificationWindow.cancel()
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            y: header.y + header.height + appUi.dpiScaling(188)
            width: appUi.dpiScaling(192)
            spacing: width - cancelButton.width - sureButton.width

            Parts.NormalButton {
                id: cancelButton
                objectName: "cancelButton"
                btnWidth: 88
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("Cancel")
                btnBgColor: "white"
                btnBgColorHoverd: Constants.colors.neuterColor5
                btnTextColor: Constants.colors.neuterColor0
                btnTextColorHoverd: Constants.colors.neuterColor0
                btnHasborder: true
                btnBorderColor: Constants.colors.neuterColor3
                btnDisabled: sureButton.loadingStatus
                btnClickFn: function() {
                    verificationWindow.cancel()
                }
            }

            Parts.NormalButton {
                id: sureButton
                objectName: "sureButton"
                btnWidth: 88
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("Sure")
                btnDisabled: codeInput.verificationCode === ""
                btnClickFn: function() {
                    verificationWindow.sure()
                }
            }
        }
    }
}
