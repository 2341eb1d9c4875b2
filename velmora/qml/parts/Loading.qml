// The busy spinner: a dark or white ring image turning once every 1.5 s while running.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles

C1.BusyIndicator {
    id: loading

    property int size: 16
    property bool whiteIcon: false

    width: appUi.dpiScaling(size)
    height: appUi.dpiScaling(size)
    visible: running

    style: C1Styles.BusyIndicatorStyle {
        indicator: Image {
            width: control.width
            height: control.height
            sourceSize: Qt.size(width, height)
            source: control.whiteIcon ? "qrc:/loading1.png" : "qrc:/loading0.png"

            RotationAnimator on rotation {
                running: control.running
                loops: Animation.Infinite
                duration: 1500
                from: 0
                to: 360
            }
        }
    }
}
