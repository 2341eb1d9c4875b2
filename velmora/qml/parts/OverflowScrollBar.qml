// The vertical scroll bar of a list whose rows may not all fit: shown whenever some row lies
// outside the list, not only while it scrolls, so the list says so before anyone scrolls
// it. Assign it as the list's `C2.ScrollBar.vertical` and name the list as `view`; blank
// space at the end of the list's content (`endSpace`) does not count as a row; `shown`
// false hides it whatever the list holds (another view lies over the list).
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2

C2.ScrollBar {
    property Flickable view
    property real endSpace: 0
    property bool shown: true
    readonly property bool overflows: !!view && view.contentHeight - endSpace > view.height

    policy: shown && overflows ? C2.ScrollBar.AlwaysOn : C2.ScrollBar.AlwaysOff
}
