// A small secondary window on the product's window base, for tests that open windows
// through appUi.createWindow() before the real screens exist.
import QtQuick 2.11
import "qrc:/library" as Library

Library.Window {
    property string label: ""

    realWidth: appUi.dpiScaling(200)
    realHeight: appUi.dpiScaling(120)
}
