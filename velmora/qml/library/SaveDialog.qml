// The save-as dialog of a picture or a received file: it opens on a folder with the file's
// name and the filters of its kind, and an accepted choice copies the source there.
import QtQuick 2.11
import Qt.labs.platform 1.1 as Platform

Platform.FileDialog {
    property url source

    // The file is chosen last, once the dialog is open: a folder set after it clears it,
    // and before the first opening there is no dialog yet to take it. Either way the
    // dialog would show no name and the copy would be saved without its suffix.
    function openFor(fileSource, folderUrl, target, filters) {
        source = fileSource
        folder = folderUrl
        nameFilters = filters
        open()
        currentFile = target
    }

    fileMode: Platform.FileDialog.SaveFile
    title: qsTr("Save As")
    onAccepted: desktopFunc.saveFileByUser(source, file)
}
