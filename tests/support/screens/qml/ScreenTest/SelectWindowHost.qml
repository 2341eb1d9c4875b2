// Hosts a screen part that reaches the selection window by its id, selectWindow: the host is
// a window of that id with the selection window's list of picked entries. The part is
// created from `source` in this file's context, so it sees the id; `item` is the part.
// createPart() adds another part the same way (a second list beside the first).
import QtQuick 2.11
import QtQuick.Window 2.11 as QW

QW.Window {
    id: selectWindow

    property string name: "selectWindow"
    property var checkedArr: []
    property int checkedArrLength: 0
    property url source
    property var properties: ({})
    property var item: null

    flags: Qt.Window | Qt.FramelessWindowHint
    width: 400
    height: 300
    visible: true

    function createPart(url, partProperties) {
        var component = Qt.createComponent(url)
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        return component.createObject(selectWindow.contentItem, partProperties)
    }

    Component.onCompleted: item = createPart(source, properties)
}
