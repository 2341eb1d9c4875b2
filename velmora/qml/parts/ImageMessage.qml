// The picture bubble: the thumbnail scaled into a box of 40 % of the right column's width
// and 150 high, clipped round, with a layer by display status (in progress, failed, done).
// A picture that came without a thumbnail size takes its own size once it is whole, and
// holds a place of the minimum size before. A click opens the picture in the media window.
// The video bubble is this bubble with its own size source, status layers and veil.
import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

Item {
    id: imageBubble

    // What sets the size: the thumbnail for pictures, the media size for videos. A picture
    // whose thumbnail size is unknown goes by its own size, known once the file is whole.
    property size mediaSize: knownSize(messpart.thumbsize) ? messpart.thumbsize
                             : messpart.messstatus === 1 ? messpart.mediasize : Qt.size(-1, -1)
    property bool keepsMinimum: true
    property bool setsRowIndex: true
    property bool veiled: false
    // A picture stands for itself until its thumbnail is made; a video file is no picture.
    property bool fileIsPicture: true
    property Component progressLayer: progressPlate
    property Component failedLayer: failedPlate
    property Component doneLayer: null

    readonly property int minimumSide: appUi.dpiScaling(50)
    readonly property var sizes: fit(mediaSize, rightcolunm.rightareawidth)
    readonly property bool failed: picture.status === Image.Error
    readonly property bool sentHere: messpart.fromsource === 0
    readonly property string attachmentPath: message.attachment ? message.attachment.path || "" : ""

    // A size is unknown when a side is -1, or 0 when a sender left it out.
    function knownSize(size) {
        return size.width > 0 && size.height > 0
    }

    // The frame and the drawn picture of a media of that size, in a right column of that
    // width: scaled down into the box by the side that overflows it. Pictures keep a frame
    // of at least 50 x 50 and are drawn at their own size inside it when smaller on both
    // sides; without a known size a picture fills a frame of that minimum, and a video
    // draws nothing.
    function fit(media, areaWidth) {
        if (!knownSize(media)) {
            var side = keepsMinimum ? minimumSide : 0
            return { frame: Qt.size(side, side), picture: Qt.size(side, side) }
        }
        var box = Qt.size(0.4 * areaWidth, appUi.dpiScaling(150))
        var w = media.width
        var h = media.height
        if (w * box.height > box.width * h) {
            if (w > box.width) {
                h = h * box.width / w
                w = box.width
            }
        } else if (h > box.height) {
            w = w * box.height / h
            h = box.height
        }
        if (!keepsMinimum)
            return { frame: Qt.size(w, h), picture: Qt.size(w, h) }
        var frame = Qt.size(Math.max(w, minimumSide), Math.max(h, minimumSide))
        var small = w < minimumSide && h < minimumSide
        return { frame: frame, picture: small ? Qt.size(w, h) : frame }
    }

    function open() {
        if (setsRowIndex)
            message.index = index
        dialogModel.stopPlayer()
        appUi.createMediaWindow(message)
    }

    width: sizes.frame.width
    height: sizes.frame.height

    Item {
        id: clipped
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: clipped.width
                height: clipped.height
                radius: appUi.dpiScaling(8)
            }
        }

        AnimatedImage {
            id: picture
            objectName: "picture"
            anchors.centerIn: parent
            width: imageBubble.sizes.picture.width
            height: imageBubble.sizes.picture.height
            visible: !imageBubble.failed
            cache: false
            playing: messpart.thumbGif
            source: messpart.thumbnail !== "" ? messpart.thumbnail
                    : imageBubble.fileIsPicture ? messpart.filepath : ""
        }

        Rectangle {
            anchors.fill: parent
            visible: imageBubble.veiled
            color: Constants.colors.neuterColor7
        }

        Loader {
            id: statusLayer
            objectName: "statusLayer"
            anchors.fill: parent
            sourceComponent: messpart.messstatus === 0 ? imageBubble.progressLayer
                : messpart.messstatus === 2 ? imageBubble.failedLayer
                : messpart.messstatus === 1 ? imageBubble.doneLayer : null
        }
    }

    Image {
        objectName: "failImage"
        anchors.centerIn: parent
        width: appUi.dpiScaling(38)
        height: appUi.dpiScaling(30)
        visible: imageBubble.failed
        source: "qrc:/failimg.svg"
    }

    Rectangle {
        objectName: "frameBorder"
        anchors.fill: parent
        visible: messpart.permission > 0
        color: "transparent"
        radius: appUi.dpiScaling(8)
        border.width: 1
        border.color: messpart.permission === 2 ? Constants.colors.applyColorC0
                                                : Constants.colors.applyColorB0
    }

    MouseArea {
        id: openArea
        objectName: "openArea"
        anchors.fill: parent
        hoverEnabled: enabled
        enabled: messpart.messstatus === 1
                 || (imageBubble.sentHere && desktopFunc.realFile(imageBubble.attachmentPath))
        onEntered: desktopFunc.showLinkCursor()
        onExited: desktopFunc.showNormalCursor()
        onClicked: imageBubble.open()
    }

    Text {
        objectName: "receiptNote"
        visible: !messpart.sentfrom && messpart.ding
        anchors.left: parent.right
        anchors.leftMargin: appUi.dpiScaling(10)
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Receipt Message")
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor1
    }

    Component {
        id: progressPlate
        Rectangle {
            color: Constants.colors.neuterColor1
            Row {
                anchors.centerIn: parent
                spacing: appUi.dpiScaling(4)
                Loading {
                    running: true
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "progressText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: messpart.messprogress + "%"
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor5
                }
            }
        }
    }

    Component {
        id: failedPlate
        Rectangle {
            color: Constants.colors.neuterColor1
            opacity: 0.5
        }
    }
}
