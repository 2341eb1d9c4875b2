// A drop-down list of strings. The current entry follows activeitem; changedfn runs on
// every change of the current index after the component is complete.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "../js/constants.js" as Constants

C2.ComboBox {
    id: control

    property string activeitem: qsTr("Simplified Chinese")
    property var modeldata: []
    property var changedfn
    property var itemsign
    property int renderstatus: 0

    // The first index of arr whose entry is item; undefined when there is none.
    function selectedindex(item, arr) {
        for (var i = 0; i < arr.length; ++i) {
            if (arr[i] === item)
                return i
        }
        return undefined
    }

    model: modeldata
    // -1 is the combo box's "no current entry": an undefined index would leave the first
    // entry selected and warn.
    currentIndex: {
        var index = selectedindex(activeitem, modeldata)
        return index === undefined ? -1 : index
    }

    onCurrentIndexChanged: {
        if (renderstatus === 1 && changedfn)
            changedfn(currentIndex, modeldata[currentIndex])
    }
    Component.onCompleted: renderstatus = 1

    background: Rectangle {
        implicitWidth: appUi.dpiScaling(120)
        implicitHeight: appUi.dpiScaling(40)
        radius: 3
        border.width: 1
        border.color: Constants.colors.neuterColor5
    }

    contentItem: Text {
        leftPadding: appUi.dpiScaling(12)
        text: control.displayText
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor0
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    indicator: Canvas {
        id: arrow
        x: control.width - width - control.rightPadding
        y: (control.height - height) / 2
        width: appUi.dpiScaling(10)
        height: appUi.dpiScaling(8)
        contextType: "2d"

        Connections {
            target: control
            function onPressedChanged() {
                arrow.requestPaint()
            }
        }

        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.moveTo(0, 0)
            context.lineTo(width, 0)
            context.lineTo(width / 2, height)
            context.closePath()
            context.fillStyle = Constants.colors.neuterColor0
            context.fill()
        }
    }

    delegate: C2.ItemDelegate {
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: modelData
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(12)
            color: Constants.colors.neuterColor0
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    popup: C2.Popup {
        y: control.height
        width: control.width
        implicitHeight: contentItem.implicitHeight + 2 * padding
        padding: 1

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }

        background: Rectangle {
            radius: 2
            border.width: 1
            border.color: Constants.colors.neuterColor5
        }
    }
}
