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

    // A rounded corner of the box around (cx, cy), a quarter turn from `from` (in quarter
    // turns, 0 pointing right, clockwise on screen). Corners are drawn as arcs round their
    // centres: arcTo() of the canvas loses corners of larger boxes.
    function corner(ctx, cx, cy, from) {
        ctx.arc(cx, cy, crumb.radius, from * Math.PI / 2, (from + 1) * Math.PI / 2, false)
    }

    // The outline of the box with its pointer, clockwise from the top-left corner, as a path
    // on the context.
    function outline(ctx) {
        var r = crumb.radius
        var w = crumb.rw
        var h = crumb.rh
        ctx.beginPath()
        if (crumb.direction === "bottom") {
            var bodyBottom = h - crumb.angle
            var tipRight = w - r - crumb.angledis
            corner(ctx, r, r, 2)
            corner(ctx, w - r, r, 3)
            corner(ctx, w - r, bodyBottom - r, 0)
            ctx.lineTo(tipRight, bodyBottom)
            ctx.lineTo(tipRight - crumb.angle, h)
            ctx.lineTo(tipRight - 2 * crumb.angle, bodyBottom)
            corner(ctx, r, bodyBottom - r, 1)
        } else {
            var out = crumb.angle * 1.414 / 2
            var right = w - out
            corner(ctx, r, r, 2)
            corner(ctx, right - r, r, 3)
            ctx.lineTo(right, crumb.angledis)
            ctx.lineTo(w, crumb.angledis + out)
            ctx.lineTo(right, crumb.angledis + 2 * out)
            corner(ctx, right - r, h - r, 0)
            corner(ctx, r, h - r, 1)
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
