// A window for screenshots of the address-book tree: the window stands for the selection
// window (id selectWindow, with one picked entry) and holds a tree of `treeModel`.
// expandAll() opens every node the tree shows.
import QtQuick 2.11
import "qrc:/library" as Library
import "qrc:/parts" as Parts

Library.Window {
    id: selectWindow

    property var treeModel
    property bool selection: false
    property var checkedArr: [{ id: "1*43" }]
    property int checkedArrLength: 1
    property alias tree: tree

    function expandAll() {
        for (var row = 0; row < tree.__listView.count; ++row) {
            var index = tree.__model.mapRowToModelIndex(row)
            if (treeModel.checkExpand(index) && !tree.isExpanded(index))
                tree.expand(index)
        }
    }

    realWidth: appUi.dpiScaling(320)
    realHeight: appUi.dpiScaling(600)
    resizable: false

    content: Parts.AddressBook {
        id: tree
        anchors.fill: parent
        datamodel: selectWindow.treeModel
        hascheckbox: selectWindow.selection
        hascheckedarr: selectWindow.checkedArr
    }
}
