// The address book of the main window's middle column: the user's address-book tree. It
// reaches over the list area's header row (56 up) and its right border.
import QtQuick 2.11
import "parts" as Parts

Rectangle {
    id: addresslist

    width: parent ? parent.width + 1 : 0
    height: parent ? parent.height + appUi.dpiScaling(56) : 0
    y: -appUi.dpiScaling(56)
    color: "transparent"

    Parts.AddressBook {
        id: addressBook
        anchors.fill: parent
        datamodel: addressbookModel
    }
}
