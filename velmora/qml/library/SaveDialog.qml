// The save-as dialog of a picture or a received file: it opens on a folder with the file's
// name and the filters of its kind, and an accepted choice copies the source there.
import QtQuick 2.11
import Qt.labs.platform 1.1 as Platform

Platform.FileDialog {
    property url source

    // The folder goes first: setting it clears the chosen file, which would leave the
    // dialog without a name and the saved copy without its suffix.
    function openFor(fileSource, folderUrl, target, filters) {
        source = fileSource
        folder = folderUrl
        nameFilters = filters
        currentFile = target
        open()
    }

    fileMode: Platform.FileDialog.SaveFile
    title: qsTr("Save As")
    onAccepted: desktopFunc.saveFileByUser(source, file)
}
