// One mark-up layer of the screenshot overlay: a canvas over the selection on which one
// shape is drawn by dragging (a rectangle, the ellipse inside it, an arrow, or a freehand
// line). On release it asks for a fresh empty canvas on top (reDrawFn), so the same tool
// goes on drawing, and stops taking input itself.
import QtQuick 2.11

Canvas {
    id: canvas

    property real lastX
    property real lastY
    // 0 freehand line, 1 rectangle, 2 ellipse, 3 text, 4 arrow.
    property int drawType
    property color currentColor: "red"
    property int lineWidth: 3
    property var reDrawFn
    property bool hasDrawed: false

    readonly property real arrowHeadAngle: 35

    anchors.fill: parent
    renderTarget: Canvas.FramebufferObject

    // The shaft from the start to the end, and two head strokes from the end, each
    // headLength long at ±angle (degrees) from the shaft.
    function drawArrow(ctx, fromX, fromY, toX, toY, angle, headLength, width, color) {
        var back = Math.atan2(fromY - toY, fromX - toX)
        var theta = angle * Math.PI / 180
        ctx.save()
        ctx.lineWidth = width
        ctx.lineJoin = "round"
        ctx.lineCap = "round"
        ctx.strokeStyle = color
        ctx.beginPath()
        ctx.moveTo(fromX, fromY)
        ctx.lineTo(toX, toY)
        ctx.moveTo(toX, toY)
        ctx.lineTo(toX + headLength * Math.cos(back + theta), toY + headLength * Math.sin(back + theta))
        ctx.moveTo(toX, toY)
        ctx.lineTo(toX + headLength * Math.cos(back - theta), toY + headLength * Math.sin(back - theta))
        ctx.stroke()
        ctx.restore()
    }

    onPaint: {
        var ctx = getContext("2d")
        var toX = area1.mouseX
        var toY = area1.mouseY
        ctx.lineWidth = lineWidth
        ctx.lineJoin = "round"
        ctx.lineCap = "round"
        ctx.strokeStyle = currentColor
        ctx.beginPath()
        if (drawType === 0) {
            ctx.moveTo(lastX, lastY)
            ctx.lineTo(toX, toY)
            lastX = toX
            lastY = toY
        } else if (drawType === 1) {
            ctx.rect(lastX, lastY, toX - lastX, toY - lastY)
        } else if (drawType === 2) {
            ctx.ellipse(Math.min(lastX, toX), Math.min(lastY, toY), Math.abs(toX - lastX), Math.abs(toY - lastY))
        }
        ctx.stroke()
    }

    MouseArea {
        id: area1
        objectName: "area1"
        anchors.fill: parent

        onPressed: {
            canvas.lastX = mouse.x
            canvas.lastY = mouse.y
        }
        onPositionChanged: {
            // Before its first frame the canvas has no context yet.
            var ctx = canvas.available ? canvas.getContext("2d") : null
            if (!ctx)
                return
            if (canvas.drawType > 0)
                ctx.clearRect(0, 0, canvas.width, canvas.height)
            canvas.requestPaint()
            if (canvas.drawType === 4)
                canvas.drawArrow(ctx, canvas.lastX, canvas.lastY, mouse.x, mouse.y, canvas.arrowHeadAngle,
                                 5 * canvas.lineWidth, canvas.lineWidth, canvas.currentColor)
        }
        onReleased: {
            if (canvas.drawType !== 3 && canvas.reDrawFn)
                canvas.reDrawFn()
            visible = false
            canvas.hasDrawed = true
        }
    }
}
