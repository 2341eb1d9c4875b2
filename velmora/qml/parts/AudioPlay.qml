// The voice-wave icon: five rounded bars (5, 10, 15, 10, 5 high) that move while `action`
// is set and settle back to those heights when it clears.
import QtQuick 2.11
import "../js/constants.js" as Constants

Item {
    id: audioPlay

    property bool audiofrom: false
    property bool action: false
    property int everywidth: 2
    property int maxheight: 15
    property int maxwidth: 18
    property int heightdiff: 5

    readonly property int centreRest: maxheight
    readonly property int innerRest: maxheight - heightdiff
    readonly property int outerRest: maxheight - 2 * heightdiff
    readonly property color barColor: audiofrom ? Constants.colors.neuterColor4
                                                : Constants.colors.neuterColor1

    function rest() {
        centre.height = centreRest
        innerLeft.height = innerRest
        outerLeft.height = outerRest
    }

    width: maxwidth
    height: maxheight

    Row {
        anchors.centerIn: parent
        spacing: (audioPlay.maxwidth - 5 * audioPlay.everywidth) / 4

        Rectangle { id: outerLeft; objectName: "outerBar"; width: audioPlay.everywidth; height: audioPlay.outerRest; radius: width / 2; color: audioPlay.barColor; anchors.verticalCenter: parent.verticalCenter }
        Rectangle { id: innerLeft; objectName: "innerBar"; width: audioPlay.everywidth; height: audioPlay.innerRest; radius: width / 2; color: audioPlay.barColor; anchors.verticalCenter: parent.verticalCenter }
        Rectangle { id: centre; objectName: "centreBar"; width: audioPlay.everywidth; height: audioPlay.centreRest; radius: width / 2; color: audioPlay.barColor; anchors.verticalCenter: parent.verticalCenter }
        Rectangle { objectName: "innerBar"; width: audioPlay.everywidth; height: innerLeft.height; radius: width / 2; color: audioPlay.barColor; anchors.verticalCenter: parent.verticalCenter }
        Rectangle { objectName: "outerBar"; width: audioPlay.everywidth; height: outerLeft.height; radius: width / 2; color: audioPlay.barColor; anchors.verticalCenter: parent.verticalCenter }
    }

    SequentialAnimation {
        running: audioPlay.action
        loops: Animation.Infinite
        NumberAnimation { target: centre; property: "height"; to: 5; duration: 250 }
        NumberAnimation { target: centre; property: "height"; to: 15; duration: 250 }
    }
    SequentialAnimation {
        running: audioPlay.action
        loops: Animation.Infinite
        NumberAnimation { target: outerLeft; property: "height"; to: 12; duration: 300 }
        NumberAnimation { target: outerLeft; property: "height"; to: 5; duration: 300 }
    }
    SequentialAnimation {
        running: audioPlay.action
        loops: Animation.Infinite
        NumberAnimation { target: innerLeft; property: "height"; to: 5; duration: 230 }
        NumberAnimation { target: innerLeft; property: "height"; to: 10; duration: 230 }
    }

    onActionChanged: {
        if (!action)
            rest()
    }
}
