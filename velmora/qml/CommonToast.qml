// A dark rounded label centred over toastTarget for `time` milliseconds. It then destroys
// itself and calls callbackFn, which must not use the toast.
import QtQuick 2.11
import "js/constants.js" as Constants

Rectangle {
    id: toastWindow

    property string toastTxt: qsTr("This is a toast")
    property int time: 2500
    property var toastTarget
    property var callbackFn: function() {}

    width: Math.max(appUi.dpiScaling(150), toastText.implicitWidth) + appUi.dpiScaling(30)
    height: toastText.implicitHeight + appUi.dpiScaling(12)
    color: Constants.colors.neuterColor7
    radius: Constants.radius

    Component.onCompleted: {
        if (!toastTarget || !parent)
            return
        var centre = toastTarget.mapToItem(parent, toastTarget.width / 2, toastTarget.height / 2)
        x = centre.x - width / 2
        y = centre.y - height / 2
    }

    Text {
        id: toastText
        anchors.centerIn: parent
        text: toastWindow.toastTxt
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(14)
        color: "white"
    }

    Timer {
        interval: toastWindow.time
        running: true
        onTriggered: {
            var callback = toastWindow.callbackFn
            toastWindow.destroy()
            callback()
        }
    }
}
