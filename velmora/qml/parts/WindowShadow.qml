// A white rounded plate with a soft drop shadow, centred in its parent.
import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

Rectangle {
    id: windowShadow

    anchors.centerIn: parent
    width: appUi.dpiScaling(100)
    height: appUi.dpiScaling(100)
    radius: appUi.dpiScaling(Constants.radius)
    color: "transparent"

    Rectangle {
        id: plate
        anchors.fill: parent
        radius: windowShadow.radius
        color: "white"
    }

    DropShadow {
        anchors.fill: plate
        source: plate
        color: Constants.colors.neuterColor6
        samples: appUi.dpiScaling(16)
    }
}
