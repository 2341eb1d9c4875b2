// An on/off switch. A click animates the knob and the track for 200 ms; the state flips
// when the animation is over, and the bindings then rest the knob for the new state.
import QtQuick 2.11
import "../js/constants.js" as Constants

Rectangle {
    id: btnwrap

    property bool btnstatus: true

    width: appUi.dpiScaling(32)
    height: appUi.dpiScaling(16)
    radius: height / 2
    color: btnstatus ? Constants.colors.mainColor0 : Constants.colors.neuterColor3

    Rectangle {
        id: knob
        width: appUi.dpiScaling(12)
        height: width
        radius: width / 2
        color: Constants.colors.neuterColor4
        y: appUi.dpiScaling(2)
        x: btnwrap.btnstatus ? btnwrap.width - width - appUi.dpiScaling(2) : appUi.dpiScaling(2)
    }

    PropertyAnimation {
        id: knobAnimation
        target: knob
        property: "x"
        duration: 200
    }

    ColorAnimation {
        id: trackAnimation
        target: btnwrap
        property: "color"
        duration: 200
    }

    Timer {
        id: flipTimer
        interval: 200
        onTriggered: btnwrap.btnstatus = !btnwrap.btnstatus
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            var switchingOn = !btnwrap.btnstatus
            knobAnimation.to = switchingOn ? btnwrap.width - knob.width - appUi.dpiScaling(2)
                                           : -appUi.dpiScaling(2)
            trackAnimation.to = switchingOn ? Constants.colors.mainColor0
                                            : Constants.colors.neuterColor3
            knobAnimation.restart()
            trackAnimation.restart()
            flipTimer.restart()
        }
    }
}
