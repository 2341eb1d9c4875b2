// A window for screenshots of a page of the main window's right-hand column: the window
// stands for the main window (id mainWindow) and holds its `rightcontent` loader, which
// loads `page`.
import QtQuick 2.11
import "qrc:/library" as Library

Library.Window {
    id: mainWindow

    property int middlepanel: 1
    property url page
    property alias rightcontent: rightcontent

    realWidth: appUi.dpiScaling(576)
    realHeight: appUi.dpiScaling(600)
    resizable: false

    content: Loader {
        id: rightcontent
        objectName: "rightcontent"
        anchors.fill: parent
        source: mainWindow.page
    }
}
