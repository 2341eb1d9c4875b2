// A rounded box with a triangular pointer on its right edge ("right") or below it
// ("bottom"), drawn on a canvas with a soft shadow: the background of the composer's notice
// and of the emoji popup.
import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../js/constants.js" as Constants

Rectangle {
    id: crumb

    property int rw: 200
    property int rh: 100
    property int angle: 5
    property int angledis: 10
    property int shadow: 3
    property string direction: "right"
    property bool hasborder: false
    property string fillcolor: Constants.colors.neuterColor4
    property string bordercolor: Constants.colors.neuterColor4
    property int rotationedge: 0

    color: "transparent"
    radius: 6
    width: rw
    height: rh
    rotation: rotationedge

    // The outline of the box with its pointer, as a path on the context.
    function outline(ctx) {
        var r = crumb.radius
        var w = crumb.rw
        var h = crumb.rh
        ctx.beginPath()
        if (crumb.direction === "bottom") {
            var bodyBottom = h - crumb.angle
            var tipRight = w - r - crumb.angledis
            ctx.moveTo(r, 0)
            ctx.arcTo(w, 0, w, bodyBottom, r)
            ctx.arcTo(w, bodyBottom, 0, bodyBottom, r)
            ctx.lineTo(tipRight, bodyBottom)
            ctx.lineTo(tipRight - crumb.angle, h)
            ctx.lineTo(tipRight - 2 * crumb.angle, bodyBottom)
            ctx.arcTo(0, bodyBottom, 0, 0, r)
            ctx.arcTo(0, 0, w, 0, r)
        } else {
            var out = crumb.angle * 1.414 / 2
            var right = w - out
            ctx.moveTo(r, 0)
            ctx.arcTo(right, 0, right, h, r)
            ctx.lineTo(right, crumb.angledis)
            ctx.lineTo(w, crumb.angledis + out)
            ctx.lineTo(right, crumb.angledis + 2 * out)
            ctx.arcTo(right, h, 0, h, r)
            ctx.arcTo(0, h, 0, 0, r)
            ctx.arcTo(0, 0, right, 0, r)
        }
        ctx.closePath()
    }

    Canvas {
        id: hasarrowrectangle
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = crumb.fillcolor
            ctx.strokeStyle = crumb.bordercolor
            ctx.lineWidth = 1
            crumb.outline(ctx)
            ctx.fill()
            if (crumb.hasborder)
                ctx.stroke()
        }
    }

    DropShadow {
        anchors.fill: hasarrowrectangle
        source: hasarrowrectangle
        radius: crumb.shadow
        samples: 16
        color: Constants.colors.neuterColor6
    }

    onRwChanged: hasarrowrectangle.requestPaint()
    onRhChanged: hasarrowrectangle.requestPaint()
    onFillcolorChanged: hasarrowrectangle.requestPaint()
}
