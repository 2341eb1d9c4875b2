// The location card: a map picture of the place (the sender's thumbnail, else the map
// service's static map), the marker, and the place's name and address. A click opens the
// map service's page for the point in the browser.
// The map service's endpoints and key are settings that ship empty; while one is empty or
// the point is not a valid coordinate pair, no map request is made and a click opens nothing.
import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

MessageBubble {
    id: locationBubble

    readonly property var palette: look("card", messpart.sentfrom, messpart.permission)
    readonly property string point: mapPoint(messpart.longitude, messpart.latitude)
    readonly property bool mapReady: point !== "" && productFunc.mapStaticUrl !== ""
                                     && productFunc.mapMarkerUrl !== "" && productFunc.mapKey !== ""
    readonly property var place: splitAddress(messpart.address)
    property bool thumbnailFailed: false

    // A coordinate as query text: finite and within the limit, else null.
    function coordinate(value, limit) {
        var text = String(value === undefined || value === null ? "" : value).trim()
        var number = Number(text)
        if (text === "" || !isFinite(number) || Math.abs(number) > limit)
            return null
        return encodeURIComponent(String(number))
    }

    // "longitude,latitude" for the map service, or "" when either is not a coordinate.
    function mapPoint(longitude, latitude) {
        var x = coordinate(longitude, 180)
        var y = coordinate(latitude, 90)
        return x === null || y === null ? "" : x + "," + y
    }

    function withQuery(endpoint, query) {
        return endpoint + (endpoint.indexOf("?") < 0 ? "?" : "&") + query
    }

    function staticMapUrl() {
        if (!mapReady)
            return ""
        return withQuery(productFunc.mapStaticUrl, "markers=mid,0xFF0000,A:" + point
                         + "&zoom=13&size=217*120&key=" + encodeURIComponent(productFunc.mapKey))
    }

    function markerPageUrl() {
        return mapReady ? withQuery(productFunc.mapMarkerUrl, "position=" + point) : ""
    }

    // The place's name before "%@#%" and its address after it; without the separator the
    // whole text is the address.
    function splitAddress(text) {
        var all = String(text || "")
        var at = all.indexOf("%@#%")
        if (at < 0)
            return { name: "", address: all }
        return { name: all.slice(0, at), address: all.slice(at + 4) }
    }

    function open() {
        dialogModel.stopPlayer()
        var page = markerPageUrl()
        if (page !== "")
            desktopFunc.openWebUrl(page)
    }

    rw: appUi.dpiScaling(217)
    rh: appUi.dpiScaling(140)
    fillcolor: "transparent"
    hasborder: palette.border
    bordercolor: palette.borderColor
    angleImg: palette.angleImg
    receipt: !messpart.sentfrom && messpart.ding

    Item {
        id: card
        anchors.fill: parent
        z: -1 // under the frame's border
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: card.width
                height: card.height
                radius: appUi.dpiScaling(6)
            }
        }

        Image {
            id: map
            objectName: "map"
            width: parent.width
            height: appUi.dpiScaling(76)
            fillMode: Image.PreserveAspectCrop
            cache: false
            source: messpart.thumbnail !== "" && !locationBubble.thumbnailFailed
                    ? messpart.thumbnail : locationBubble.staticMapUrl()
            onStatusChanged: {
                if (status === Image.Error && source == messpart.thumbnail)
                    locationBubble.thumbnailFailed = true
            }
        }

        Rectangle {
            objectName: "placeStrip"
            anchors.bottom: parent.bottom
            width: parent.width
            height: appUi.dpiScaling(60)
            color: "white"

            Column {
                anchors.verticalCenter: parent.verticalCenter
                x: appUi.dpiScaling(10)
                width: parent.width - appUi.dpiScaling(20)
                spacing: appUi.dpiScaling(4)

                Text {
                    objectName: "placeName"
                    width: parent.width
                    visible: text !== ""
                    text: locationBubble.place.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
                Text {
                    objectName: "placeAddress"
                    width: parent.width
                    text: locationBubble.place.address
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }
            }
        }

        Image {
            objectName: "marker"
            width: appUi.dpiScaling(30)
            height: appUi.dpiScaling(30)
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -appUi.dpiScaling(30)
            source: "qrc:/locationimg.png"
        }
    }

    MouseArea {
        objectName: "openArea"
        width: locationBubble.rw
        height: locationBubble.rh
        hoverEnabled: true
        onEntered: desktopFunc.showLinkCursor()
        onExited: desktopFunc.showNormalCursor()
        onClicked: locationBubble.open()
    }
}
