// The round avatar of every screen. The avatar files are round already, so the item only
// rounds its own corners and does not clip. An empty image URL, or one that fails to load,
// shows the default portrait.
import QtQuick 2.11
import "../js/constants.js" as Constants

Rectangle {
    id: wanePortrait

    property int portwidth: 0
    property string portimg: ""
    property bool portraitAsynch: true
    property string fromPanel: ""

    width: portwidth
    height: portwidth
    radius: width / 2
    color: "transparent"

    Image {
        id: portraitImage

        // The URL that failed to load; a new URL is tried again.
        property string failed: ""

        anchors.fill: parent
        source: wanePortrait.portimg === "" || wanePortrait.portimg === failed
                ? Constants.defaultportrait : wanePortrait.portimg
        fillMode: Image.PreserveAspectCrop
        smooth: true
        cache: false
        asynchronous: wanePortrait.portraitAsynch
        onStatusChanged: {
            // Later: the source must not change while it reports its own status.
            if (status === Image.Error)
                Qt.callLater(function() { portraitImage.failed = wanePortrait.portimg })
        }
    }
}
