// Hosts a screen part that reaches the main window by its id, mainWindow: the host is a
// window of that id with the main window's properties, and holds the main window's
// `rightcontent` loader (inactive: a test reads the source a part sets) and its
// `isCanceledUser()`. The part is created from `source`
// in this file's context, so it sees the id; `item` is the part.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW

QW.Window {
    id: mainWindow

    property string name: "mainWindow"
    property int crumb: 0
    property int middlepanel: 0
    property bool fullscreenstatus: false
    property bool transparentTheme: false
    property url source
    property var properties: ({})
    property var item: null
    readonly property string rightSource: rightcontent.source
    property alias rightcontent: rightcontent
    // The main window's search result loader, when a test gives one.
    property var searchresult: null

    flags: Qt.Window | Qt.FramelessWindowHint
    width: 400
    height: 300
    minimumWidth: 200
    minimumHeight: 150
    visible: true

    // The main window's question before a contact card opens; its notice is the main
    // window's own and is tested there.
    function isCanceledUser(id) {
        return dialogFunc.isCancellationUser(id)
    }

    Loader {
        id: rightcontent
        active: false
    }

    Component.onCompleted: {
        var component = Qt.createComponent(source)
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        item = component.createObject(mainWindow.contentItem, properties)
    }
}
