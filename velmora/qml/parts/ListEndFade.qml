// Fades the bottom edge of a list into white while rows lie below it; once the last row is
// in view nothing covers it. Place it over the list's bottom edge and name the list as
// `view`; blank space at the end of the list's content (`endSpace`) does not count as a row;
// `shown` false hides it whatever the list holds (another view lies over the list).
import QtQuick 2.11

Rectangle {
    property Flickable view
    property real endSpace: 0
    property bool shown: true

    visible: shown && !!view && view.contentY + view.height < view.originY + view.contentHeight - endSpace
    height: appUi.dpiScaling(44)
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#00FFFFFF" }
        GradientStop { position: 1.0; color: "#FFFFFFFF" }
    }
}
