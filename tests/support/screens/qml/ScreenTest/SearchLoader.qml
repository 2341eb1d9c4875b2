// The Loader of a searching screen that shows the search hits: the list reaches it by the id
// `searchresult`. Give it to a host as its `source`, so the list also sees the host's ids
// (`mainWindow` or `selectWindow`); `item` is the list once loaded.
import QtQuick 2.11

Loader {
    id: searchresult

    property string searchtxt: ""
    property bool hascheckbox: false
    property int searchfrom: 5

    signal pressEvent()

    source: "qrc:/SearchResult.qml"
}
