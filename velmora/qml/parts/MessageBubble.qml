// The frame every filled message bubble shares: a rounded body and the small pointer image
// beside it (right of the body for the user's own messages, left for received ones), and
// the "Receipt Message" note right of received messages that carry the "ding" flag.
// The bubbles read the row's bubble context (the loader `messpart`).
import QtQuick 2.11
import "../js/constants.js" as Constants

Item {
    id: bubble

    property int rw: 200
    property int rh: 100
    property int angle: 5
    property int dfradius: Constants.radius
    property int antop: 11
    property bool hasborder: false
    property string fillcolor: Constants.colors.neuterColor4
    property string bordercolor: Constants.colors.neuterColor3
    property string angleImg: ""
    property bool receipt: false
    default property alias body: messwrap.data

    readonly property bool sent: messpart.sentfrom
    readonly property string defaultAngleImg: !sent ? "qrc:/leftPublic0.svg"
        : hasborder ? "qrc:/rightPublicBorder0.svg" : "qrc:/rightPublic0.svg"

    // Fill, border and pointer of a bubble family ("text", "voice", "card", "error") for a
    // message sent (`sent`) or received with a permission (2 private, anything else public).
    function look(family, sent, permission) {
        var colors = Constants.colors
        var privateMessage = permission === 2
        var accent = privateMessage ? colors.applyColorC0 : colors.applyColorB0
        var leftImg = privateMessage ? "qrc:/leftPrivate0.svg" : "qrc:/leftPublic0.svg"
        if (family === "error")
            return { fill: sent ? colors.applyColorB0 : colors.neuterColor5, border: false,
                     borderColor: colors.neuterColor3, angleImg: "" }
        if (family === "card")
            return { fill: colors.neuterColor4, border: true, borderColor: accent,
                     angleImg: !sent ? leftImg : privateMessage ? "qrc:/rightPrivateBorder0.svg"
                                                                : "qrc:/rightPublicBorder0.svg" }
        var angleImg = !sent ? leftImg : privateMessage ? "qrc:/rightPrivate0.svg"
                                                        : "qrc:/rightPublic0.svg"
        if (family === "voice")
            return { fill: sent ? colors.applyColorC0 : colors.neuterColor4,
                     border: !sent && (permission === 1 || permission === 2),
                     borderColor: colors.applyColorC0, angleImg: angleImg }
        return { fill: sent ? accent : colors.neuterColor4, border: !sent && permission > 0,
                 borderColor: accent, angleImg: angleImg }
    }

    // Pictures a peer names are drawn only from this computer ("file:", "qrc:"): no request
    // goes to an address a peer chose.
    function localImage(url, fallback) {
        var text = String(url || "")
        return /^(file|qrc):/i.test(text) ? text : fallback
    }

    function textColor(sent) {
        return sent ? Constants.colors.neuterColor4 : Constants.colors.neuterColor0
    }

    width: rw
    height: rh

    Rectangle {
        id: messwrap
        objectName: "messwrap"
        width: bubble.rw
        height: bubble.rh
        radius: bubble.dfradius
        color: bubble.fillcolor
        border.width: bubble.hasborder ? 1 : 0
        border.color: bubble.bordercolor
    }

    Image {
        id: messAngle
        objectName: "messAngle"
        width: 8
        height: 14
        y: bubble.antop
        x: bubble.sent ? messwrap.width - 1 : -width + 1
        source: bubble.angleImg !== "" ? bubble.angleImg : bubble.defaultAngleImg
        visible: !plainAngle.visible
    }

    // The received pointer pictures are outlined for bordered bodies; a body without a
    // border gets a pointer of its own fill instead, in the picture's place.
    Item {
        id: plainAngle
        objectName: "plainAngle"
        visible: !bubble.sent && !bubble.hasborder
        x: messAngle.x
        y: messAngle.y
        width: messAngle.width
        height: messAngle.height
        clip: true

        // A square turned by 45 degrees: its left corner is the tip, its right half is cut.
        Rectangle {
            readonly property real half: plainAngle.height / 2
            x: plainAngle.width - width / 2
            y: half - height / 2
            width: half * Math.SQRT2
            height: width
            rotation: 45
            antialiasing: true
            color: bubble.fillcolor
        }
    }

    // A new pointer image reloads: the source is cleared first.
    onAngleImgChanged: {
        messAngle.source = ""
        messAngle.source = Qt.binding(function() {
            return bubble.angleImg !== "" ? bubble.angleImg : bubble.defaultAngleImg
        })
    }

    Text {
        objectName: "receiptNote"
        visible: bubble.receipt
        anchors.left: messwrap.right
        anchors.leftMargin: appUi.dpiScaling(10)
        anchors.verticalCenter: messwrap.verticalCenter
        text: qsTr("Receipt Message")
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor1
    }
}
