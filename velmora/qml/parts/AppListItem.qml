// A workbench app card: a white card with a soft shadow (stronger while hovered), the app's
// icon over the default icon (which shows when the icon fails to load) and its name. A click
// calls openFn().
import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

Item {
    id: appListItemWrap

    property string iconUrl: ""
    property string appName: ""
    property var openFn: function() {}
    readonly property alias hovered: cardArea.containsMouse
    readonly property alias iconStatus: appIcon.status

    width: appUi.dpiScaling(192)
    height: appUi.dpiScaling(80)

    DropShadow {
        objectName: "cardShadow"
        anchors.fill: card
        source: card
        radius: 10
        samples: 16
        horizontalOffset: 1
        verticalOffset: 1
        color: Constants.colors.neuterColor6
        opacity: cardArea.containsMouse ? 0.7 : 0.2
    }

    Rectangle {
        id: card
        objectName: "card"
        width: appUi.dpiScaling(168)
        height: appUi.dpiScaling(56)
        radius: Constants.radius
        color: Constants.colors.neuterColor4

        Image {
            objectName: "defaultIcon"
            x: appUi.dpiScaling(16)
            y: appUi.dpiScaling(12)
            width: appUi.dpiScaling(32)
            height: width
            sourceSize: Qt.size(width, height)
            source: "qrc:/benchDefaultIcon.svg"
        }

        Item {
            x: appUi.dpiScaling(16)
            y: appUi.dpiScaling(12)
            width: appUi.dpiScaling(32)
            height: width
            visible: appIcon.status !== Image.Error
            layer.enabled: true
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: appUi.dpiScaling(32)
                    height: width
                    radius: Constants.radius
                }
            }

            Image {
                id: appIcon
                objectName: "appIcon"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: appListItemWrap.iconUrl
            }
        }

        Text {
            objectName: "appName"
            x: appUi.dpiScaling(56)
            anchors.verticalCenter: parent.verticalCenter
            width: appUi.dpiScaling(100)
            text: appListItemWrap.appName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        MouseArea {
            id: cardArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: appListItemWrap.openFn()
        }
    }
}
