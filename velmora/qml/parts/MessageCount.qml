// The unread-count badge: a small red pill with the count, wider from two digits on, and
// a "more" mark from 100 on. Hidden at 0.
import QtQuick 2.11
import "../js/constants.js" as Constants

Rectangle {
    id: messageCount

    property int count: 9
    property bool hasborder: true

    visible: count > 0
    width: appUi.dpiScaling(count > 9 ? 18 : 12)
    height: appUi.dpiScaling(12)
    radius: appUi.dpiScaling(6)
    color: Constants.colors.applyColorA0
    border.width: hasborder ? 1 : 0
    border.color: Constants.colors.neuterColor4

    Text {
        objectName: "countText"
        anchors.centerIn: parent
        visible: messageCount.count < 100
        text: messageCount.count
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(10)
        color: Constants.colors.neuterColor4
    }

    Image {
        objectName: "moreImage"
        anchors.centerIn: parent
        visible: messageCount.count > 99
        width: appUi.dpiScaling(10)
        height: appUi.dpiScaling(2)
        source: "qrc:/messmore.svg"
    }
}
