// The minimise title button, and the plain title button that MaximizeButton and
// CloseButton build on: a 40 x 24 plate with a centred icon, a hover colour and the
// pointing-hand cursor while hovered. act() is the button's own action; clicked() follows it.
import QtQuick 2.11
import "../js/constants.js" as Constants

Rectangle {
    id: titleButton

    property var window
    property color baseColor: Constants.colors.neuterColor4
    property color hoverColor: Constants.colors.neuterColor3
    property url icon: "qrc:/miniwin.svg"
    property int iconWidth: 8
    property int iconHeight: 2
    // Set while the pointer is over the button; act() may clear it to restore the look.
    property bool hot: false
    readonly property alias pressed: area.pressed

    signal clicked()

    function act() {
        window.showMinimized()
    }

    width: appUi.dpiScaling(40)
    height: appUi.dpiScaling(24)
    color: hot ? hoverColor : baseColor

    Image {
        anchors.centerIn: parent
        width: appUi.dpiScaling(titleButton.iconWidth)
        height: appUi.dpiScaling(titleButton.iconHeight)
        sourceSize: Qt.size(width, height)
        source: titleButton.icon
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onEntered: {
            titleButton.hot = true
            desktopFunc.showLinkCursor()
        }
        onExited: {
            titleButton.hot = false
            desktopFunc.showNormalCursor()
        }
        onClicked: {
            titleButton.act()
            titleButton.clicked()
        }
    }
}
