// A plain filled button. With clickIntoLoading a click also starts a spinner that blocks
// further clicks until the caller clears loadingStatus.
import QtQuick 2.11
import "../js/constants.js" as Constants

Rectangle {
    id: normalButton

    property int btnWidth: 100
    property int btnHeight: 40
    property int btnRadius: Constants.radius
    property bool btnDisabled: false
    property bool btnHasborder: false
    property color btnBorderColor: Constants.colors.neuterColor5
    property string btnText: qsTr("Button")
    property int btnFontSize: 14
    property color btnTextColor: Constants.colors.neuterColor4
    property color btnTextColorHoverd: Constants.colors.neuterColor4
    property color btnBgColor: Constants.colors.mainColor0
    property color btnBgColorHoverd: Constants.colors.mainColor1
    property int btnSendType: 0
    property string btnPosition: "r"
    property bool clickIntoLoading: false
    property bool loadingStatus: false
    property var btnClickFn: function(sendType, position) {
        appUi.log("clicked")
    }

    width: appUi.dpiScaling(btnWidth)
    height: appUi.dpiScaling(btnHeight)
    color: "transparent"
    opacity: btnDisabled ? 0.6 : 1

    Rectangle {
        id: background
        anchors.fill: parent
        radius: appUi.dpiScaling(normalButton.btnRadius)
        color: buttonArea.containsMouse ? normalButton.btnBgColorHoverd : normalButton.btnBgColor
        border.width: normalButton.btnHasborder ? 1 : 0
        border.color: normalButton.btnBorderColor
    }

    Text {
        anchors.centerIn: parent
        visible: !normalButton.loadingStatus
        text: normalButton.btnText
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(normalButton.btnFontSize)
        color: buttonArea.containsMouse ? normalButton.btnTextColorHoverd : normalButton.btnTextColor
    }

    Loading {
        anchors.centerIn: parent
        size: 16
        whiteIcon: true
        running: normalButton.loadingStatus
    }

    MouseArea {
        id: buttonArea
        anchors.fill: parent
        visible: !normalButton.btnDisabled && !normalButton.loadingStatus
        hoverEnabled: !normalButton.btnDisabled
        cursorShape: normalButton.btnDisabled ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: {
            if (normalButton.loadingStatus)
                return
            normalButton.btnClickFn(normalButton.btnSendType, normalButton.btnPosition)
            if (normalButton.clickIntoLoading)
                normalButton.loadingStatus = true
        }
    }
}
