// A round step button of the media viewer: the previous or next media message. When no step
// is possible its tool tip says so on a click instead of stepping.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "../library" as Library

C2.RoundButton {
    id: naviButton

    property bool prev: false
    property bool next: false
    property bool navigatable: true
    property var opposite: null
    readonly property alias tip: tip

    signal navigated()

    function backgroundImage(prev, next) {
        if (prev)
            return "qrc:/prev_icon.svg"
        if (next)
            return "qrc:/next_icon.svg"
        appUi.warn("No 'prev' or 'next' property set")
        return ""
    }

    function tipText(navigatable, prev, next) {
        if (prev)
            return navigatable ? qsTr("Previous page") : qsTr("This is the frist page")
        if (next)
            return navigatable ? qsTr("Next page") : qsTr("This is the last page")
        return ""
    }

    function navigate() {
        tip.visible = !navigatable
        if (navigatable)
            navigated()
    }

    width: appUi.dpiScaling(35)
    height: appUi.dpiScaling(35)
    hoverEnabled: true
    padding: 0

    background: Image {
        sourceSize: Qt.size(width, height)
        source: naviButton.backgroundImage(naviButton.prev, naviButton.next)
        opacity: !naviButton.navigatable ? 0.2 : naviButton.hovered ? 1 : 0.6
    }

    onHoveredChanged: {
        if (hovered)
            tip.visible = true
    }
    onClicked: navigate()

    Library.ToolTip {
        id: tip
        objectName: "naviTip"
        timeout: 2000
        tip: naviButton.tipText(naviButton.navigatable, naviButton.prev, naviButton.next)
    }

    Connections {
        target: naviButton.opposite
        ignoreUnknownSignals: true
        function onNavigated() {
            tip.visible = false
        }
    }
}
