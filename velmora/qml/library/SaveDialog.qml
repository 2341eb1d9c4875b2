// The save-as dialog of a picture or a received file: it opens on a folder with the file's
// name and the filters of its kind, and an accepted choice copies the source there. The
// platform dialog is made as it opens and released as it closes: Qt's widget dialog behind
// it watches every folder it listed, and lists each again on every change there, for as
// long as it lives.
import QtQuick 2.11
import Qt.labs.platform 1.1 as Platform

QtObject {
    id: saveDialog

    property url source
    // The open platform dialog; null while closed.
    property var dialog: null
    readonly property bool visible: dialog !== null && dialog.visible

    // The file is chosen last, once the dialog is open: a folder set after it clears it,
    // and before the opening there is no dialog yet to take it. Either way the dialog
    // would show no name and the copy would be saved without its suffix.
    function openFor(fileSource, folderUrl, target, filters) {
        source = fileSource
        if (!dialog)
            dialog = chooser.createObject(saveDialog)
        dialog.folder = folderUrl
        dialog.nameFilters = filters
        dialog.open()
        dialog.currentFile = target
    }

    function close() {
        if (dialog)
            dialog.close()
    }

    // Gone once the closing's handlers are done: the chosen file is read first.
    function release(closed) {
        if (dialog === closed)
            dialog = null
        closed.destroy()
    }

    property Component chooser: Component {
        Platform.FileDialog {
            id: platformDialog
            fileMode: Platform.FileDialog.SaveFile
            title: qsTr("Save As")
            onAccepted: desktopFunc.saveFileByUser(saveDialog.source, file)
            onVisibleChanged: {
                if (!visible)
                    saveDialog.release(platformDialog)
            }
        }
    }
}
