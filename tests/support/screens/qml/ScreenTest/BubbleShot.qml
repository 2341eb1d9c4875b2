// A window for screenshots of message bubbles: a grid of bubble rows, one per entry of
// `cells` ({ kind: "TextMessage", bubble: { ...bubble context } }), 280 wide each, three
// to a line. `hosts` are the rows, in the order of `cells`.
import QtQuick 2.11
import "qrc:/library" as Library

Library.Window {
    id: shotWindow

    property var cells: []
    readonly property var hosts: {
        var all = []
        for (var i = 0; i < rows.count; ++i)
            all.push(rows.itemAt(i))
        return all
    }

    realWidth: appUi.dpiScaling(840)
    realHeight: appUi.dpiScaling(560)
    resizable: false

    content: Rectangle {
        anchors.fill: parent
        color: "white"

        Grid {
            columns: 3
            Repeater {
                id: rows
                model: shotWindow.cells
                delegate: BubbleHost {
                    width: appUi.dpiScaling(280)
                    height: item ? item.height + appUi.dpiScaling(20) : appUi.dpiScaling(40)
                    rowX: appUi.dpiScaling(4)
                    rightareawidth: appUi.dpiScaling(300)
                    source: "qrc:/parts/" + modelData.kind + ".qml"
                    bubble: modelData.bubble
                    message: ({ messageId: "m" + index, appShare: modelData.appShare })
                }
            }
        }
    }
}
