// A button filled with a diagonal gradient that reverses on hover. Disabling only dims it:
// a click still calls grClickFn.
import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

Rectangle {
    id: gradientButton

    property int grWidth: 100
    property int grHeight: 40
    property int grRadius: Constants.radius
    property bool grDisabled: false
    property bool grHasborder: false
    property color grBorderColor: Constants.colors.neuterColor0
    property string grText: qsTr("Button")
    property int grFontSize: 14
    property color grTextColor: Constants.colors.neuterColor4
    property color grTextColorHoverd: Constants.colors.neuterColor4
    property color grLeftColor: Constants.colors.mainColor0
    property color grRightColor: Constants.colors.mainColor1
    property color grLeftColorHoverd: Constants.colors.mainColor1
    property color grRightColorHoverd: Constants.colors.mainColor0
    property int grSendType: 0
    property string grPosition: "r"
    property var grClickFn: function(sendType, position) {
        appUi.log("clicked")
    }
    // The hovered look: hovered colours and no border.
    property bool hot: false

    width: appUi.dpiScaling(grWidth)
    height: appUi.dpiScaling(grHeight)
    color: "transparent"
    opacity: grDisabled ? 0.6 : 1

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: appUi.dpiScaling(gradientButton.grRadius)
        visible: false
    }

    LinearGradient {
        anchors.fill: parent
        source: shape
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop {
                position: 0
                color: gradientButton.hot ? gradientButton.grLeftColorHoverd : gradientButton.grLeftColor
            }
            GradientStop {
                position: 1
                color: gradientButton.hot ? gradientButton.grRightColorHoverd : gradientButton.grRightColor
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: gradientButton.grHasborder
        color: "transparent"
        radius: shape.radius
        border.color: gradientButton.grBorderColor
        border.width: gradientButton.hot ? 0 : 1
    }

    Text {
        anchors.centerIn: parent
        text: gradientButton.grText
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(gradientButton.grFontSize)
        color: gradientButton.hot ? gradientButton.grTextColorHoverd : gradientButton.grTextColor
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: !gradientButton.grDisabled
        cursorShape: gradientButton.grDisabled ? Qt.ArrowCursor : Qt.PointingHandCursor
        onEntered: gradientButton.hot = true
        onExited: gradientButton.hot = false
        onPressed: {
            if (gradientButton.grDisabled)
                gradientButton.hot = false
        }
        onClicked: gradientButton.grClickFn(gradientButton.grSendType, gradientButton.grPosition)
    }
}
