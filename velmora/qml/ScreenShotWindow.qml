// The screenshot overlay: covers the primary screen with its frozen picture (the grab of
// screenShotModel), lets the user drag out a selection, resize and move it, mark it up with
// rectangles, ellipses, arrows and text boxes (a stack of layers in canvasWrap), and then
// send it (OK, double click) or save it (Download). The result is the frozen picture under
// the selection with the layers drawn over it.
// Every way out closes the overlay and shows the main window again.
import QtQuick 2.11
import QtQuick.Window 2.11
import "library" as Library
import "js/constants.js" as Constants

Window {
    id: screenShotWindow

    property string name: "screenShotWindow"
    property bool dynamicWindowFlag: true

    title: qsTr("ScreenShot")
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    x: 0
    y: 0
    width: Screen.width + 1
    height: Screen.height + 1
    color: Constants.colors.neuterColor0

    onClosing: background.source = ""

    Image {
        id: background
        objectName: "background"
        x: 0
        y: 0
        width: Screen.width
        height: Screen.height
        // The grab is rewritten under the same name for every screenshot: never show a
        // cached earlier picture.
        cache: false
        source: screenShotModel.screenBackGround
    }

    Item {
        id: control
        objectName: "control"
        anchors.fill: parent
        focus: true

        property int indicatorWidth: appUi.dpiScaling(10)
        property color otherAreaBg: Constants.colors.neuterColor8
        property var screenShotFn: ["drawRectangle", "drawCircle", "drawArrow", "drawText",
                                    "cancelDraw", "downloadShotImg", "exitShotScreen", "completShotScreen"]
        property bool showOperateArea: false
        property bool showSizeAndWrap: false
        property var colorArr: [
            { ptype: 0, name: qsTr("red"), value: "#FF4D4F", selected: true },
            { ptype: 0, name: qsTr("yellow"), value: "#FFBE00", selected: false },
            { ptype: 0, name: qsTr("green"), value: "#1AAD19", selected: false },
            { ptype: 0, name: qsTr("blue"), value: "#1A9BFF", selected: false },
            { ptype: 0, name: qsTr("black"), value: "#333333", selected: false },
            { ptype: 0, name: qsTr("white"), value: "#FFFFFF", selected: false }
        ]
        property var lineArr: [
            { ptype: 1, name: qsTr("thick line"), value: 6, selected: false },
            { ptype: 1, name: qsTr("normal line"), value: 2, selected: true },
            { ptype: 1, name: qsTr("thin line"), value: 1, selected: false }
        ]
        property var textArr: [
            { ptype: 2, name: qsTr("large font"), value: 24, selected: false },
            { ptype: 2, name: qsTr("normal font"), value: 16, selected: true },
            { ptype: 2, name: qsTr("small font"), value: 14, selected: false }
        ]
        property var editMenuData: []
        // Colour, line width, text size and the tool ("" for none).
        property var drawData: ["#FF1E10", 3, 18, ""]
        property int canvasIndex: 0
        property var dynamicCanvas: ({})
        property int drawTextStatus: -1
        property int textAreaNumber: 0
        property bool toastStatus: false

        readonly property var shapeTools: ({ drawRectangle: 1, drawCircle: 2, drawArrow: 4 })
        readonly property string tool: drawData[3]
        // The selection with positive width and height, as the frame shows it.
        readonly property rect selection: Qt.rect(
            shotArea.width < 0 ? shotArea.x + shotArea.width : shotArea.x,
            shotArea.height < 0 ? shotArea.y + shotArea.height : shotArea.y,
            Math.abs(shotArea.width), Math.abs(shotArea.height))
        readonly property bool nothingToUndo: (canvasIndex === 0 && drawTextStatus < 1)
            || (canvasIndex === 1 && isShapeTool(tool) && !!dynamicCanvas.canvas0
                && !dynamicCanvas.canvas0.hasDrawed)

        Keys.onEscapePressed: closeOverlay()

        function isShapeTool(name) {
            return shapeTools.hasOwnProperty(name)
        }

        function setTool(name) {
            var data = drawData.slice()
            data[3] = name
            drawData = data
        }

        function currentKey() {
            return "canvas" + canvasIndex
        }

        function setTimeout(fn, delayTime) {
            shotTimer.action = fn
            shotTimer.interval = delayTime
            shotTimer.restart()
        }

        function toastNotice(msg) {
            if (toastStatus)
                return
            var component = Qt.createComponent("CommonToast.qml")
            if (component.status !== Component.Ready)
                return
            toastStatus = true
            component.createObject(control, {
                toastTxt: msg ? msg : qsTr("The screenshot area has been edited, the size and position cannot be changed"),
                time: 2000,
                toastTarget: canvasWrap,
                callbackFn: function() { control.toastStatus = false }
            })
        }

        // Mark-up has begun: the selection may no longer change.
        function selectionLocked() {
            return canvasIndex > 0 || drawTextStatus !== -1
        }

        function refuseEdit() {
            if (!selectionLocked())
                return false
            toastNotice("")
            return true
        }

        function closeOverlay() {
            var mainWindow = appUi.dynamicComponents.mainWindow
            appUi.closeDynamicWindows("screenShotWindow")
            if (mainWindow)
                mainWindow.visible = true
        }

        function createdDrawTable() {
            var key = currentKey()
            var component = Qt.createComponent("../parts/DrawCanvasItem.qml")
            appUi.log("CREATE SHAPE CANVAS", key)
            if (component.status !== Component.Ready)
                return
            var drawType = tool === "drawText" ? 3 : (shapeTools[tool] || 0)
            dynamicCanvas[key] = component.createObject(canvasWrap, {
                lastX: 0, lastY: 0, drawType: drawType,
                currentColor: drawData[0], lineWidth: drawData[1], reDrawFn: createdDrawTable
            })
            canvasIndex += 1
        }

        function createdDrawText(x, y) {
            var key = currentKey()
            var component = Qt.createComponent("../parts/DrawTextItem.qml")
            appUi.log("CREATE TEXT CANVAS", key)
            if (component.status !== Component.Ready)
                return
            var box = component.createObject(canvasWrap, {
                textX: x, textY: y, canEdit: true, textColor: drawData[0], textSize: drawData[2],
                maxWidth: canvasWrap.width - x, maxHeight: canvasWrap.height - y
            })
            // The box reports its first text: the state becomes "box holds text".
            box.textChanged.connect(function() {
                if (box.canEdit && box.text.trim() !== "")
                    control.drawTextStatus = 2
            })
            dynamicCanvas[key] = box
        }

        function componentDestroy(count) {
            for (var i = 0; i < count; ++i) {
                canvasIndex = Math.max(0, canvasIndex - 1)
                var key = currentKey()
                appUi.log("DESTROYED THE " + key)
                var layer = dynamicCanvas[key]
                if (!layer)
                    continue
                if (layer.canEdit === false) {
                    appUi.log("DELETE A TEXTFIELD")
                    textAreaNumber -= 1
                }
                // destroy() only takes effect when the event loop next runs; clicks already
                // queued would still reach the layer (an empty canvas would draw them).
                // Out of the stack now, it takes no more input.
                layer.visible = false
                layer.parent = null
                layer.destroy()
                delete dynamicCanvas[key]
            }
        }

        // The open box (1 empty, 2 with text) under the current key.
        function openBox() {
            return dynamicCanvas[currentKey()]
        }

        // Ends the text state: an empty box goes, a box with text is kept read-only.
        function closeTextState(completedLog) {
            if (drawTextStatus === 1) {
                canvasIndex += 1
                textAreaNumber -= 1
                componentDestroy(1)
            } else if (drawTextStatus === 2) {
                openBox().canEdit = false
                canvasIndex += 1
                appUi.log(completedLog, canvasIndex)
            }
            drawTextStatus = -1
        }

        // Hides the frame and its labels and hands the selection with the mark-up to the
        // model, which draws it over the grabbed background. The layers are drawn offscreen
        // in their state of now (text boxes finished, without border or cursor): neither the
        // frame nor a screen that has not caught up yet can reach the picture.
        function finishShot(send) {
            var area = selection
            shotShader.visible = false
            showSizeAndWrap = false
            showOperateArea = false
            var handOver = function(marks) {
                if (send)
                    screenShotModel.shotScreen(area.x, area.y, area.width, area.height, marks)
                else
                    screenShotModel.saveShotScreen(area.x, area.y, area.width, area.height, marks)
                closeOverlay()
            }
            var ratio = Screen.devicePixelRatio
            var grabbing = canvasWrap.grabToImage(function(result) { handOver(result.image) },
                                                  Qt.size(area.width * ratio, area.height * ratio))
            if (!grabbing)
                handOver(undefined)
        }

        function toolClicked(index) {
            var name = screenShotFn[index]
            var oldTool = tool
            screenShotOperate.activeIndex = index
            editMenuData = []
            if (name === oldTool && index < 4) {
                appUi.log("OUT ACTIVE MENU CLICK", canvasIndex, drawTextStatus)
                setTool("")
                screenShotOperate.activeIndex = -1
                if (isShapeTool(name))
                    componentDestroy(1)
                closeTextState("COMPLETED THE TEXT DRAW AND START SHAPE DRAW")
                return
            }
            if (isShapeTool(name)) {
                editMenuData = colorArr.concat(lineArr)
                if (isShapeTool(oldTool)) {
                    appUi.log("INTO SHAPE DRAW FUNCTION,DESTROY ONE")
                    componentDestroy(1)
                }
                closeTextState("COMPLETED THE TEXT DRAW AND START SHAPE DRAW")
                setTool(name)
                drawTextStatus = -1
                createdDrawTable()
                return
            }
            switch (name) {
            case "drawText":
                appUi.log("INTO TEXT DRAW", oldTool, name)
                if (isShapeTool(oldTool))
                    componentDestroy(1)
                editMenuData = colorArr.concat(textArr)
                setTool(name)
                click_area.visible = true
                drawTextStatus = 0
                break
            case "cancelDraw":
                undo(oldTool)
                break
            case "completShotScreen":
                closeTextState("COMPLETED THE TEXT DRAW AND SEND IMAGE")
                finishShot(true)
                break
            case "downloadShotImg":
                closeTextState("COMPLETED THE TEXT DRAW AND SAVE IMAGE")
                finishShot(false)
                break
            case "exitShotScreen":
                closeOverlay()
                break
            }
        }

        function undo(oldTool) {
            if (canvasIndex === 0 && drawTextStatus < 1) {
                setTool("cancelDraw")
                return
            }
            if (oldTool === "" || oldTool === "cancelDraw") {
                componentDestroy(1)
            } else if (oldTool === "drawText") {
                if (drawTextStatus === 1 || drawTextStatus === 2) {
                    canvasIndex += 1
                    textAreaNumber -= 1
                }
                componentDestroy(1)
            } else {
                // The shape tool's empty canvas and the last shape.
                componentDestroy(2)
            }
            setTool("cancelDraw")
            drawTextStatus = -1
            click_area.visible = true
        }

        // A click inside the selection while the text tool is chosen.
        function textClick(x, y) {
            var box = openBox()
            if (box && box.canEdit) {
                canvasIndex += 1
                if (drawTextStatus === 1) {
                    textAreaNumber -= 1
                    drawTextStatus = 0
                    componentDestroy(1)
                } else {
                    box.canEdit = false
                    appUi.log("DRAW TEXT COMPLETED", canvasIndex)
                    drawTextStatus = 3
                }
                return
            }
            if (textAreaNumber >= 100) {
                toastNotice(qsTr("Text box insertion has reached the upper limit"))
                return
            }
            appUi.log("START DRAW TEXT", canvasIndex)
            createdDrawText(x, y)
            drawTextStatus = 1
            textAreaNumber += 1
        }

        // Moves the edges of the selection that a handle holds (left 1, top 2, right 4,
        // bottom 8) by d; the opposite edges stay. A side reaching 0 becomes 1.
        function moveEdges(edges, dx, dy) {
            if (edges & 1) {
                shotArea.x += dx
                shotArea.width -= dx
            }
            if (edges & 2) {
                shotArea.y += dy
                shotArea.height -= dy
            }
            if (edges & 4)
                shotArea.width += dx
            if (edges & 8)
                shotArea.height += dy
            if (shotArea.width === 0)
                shotArea.width = 1
            if (shotArea.height === 0)
                shotArea.height = 1
        }

        // The selection's origin moved by the offset, kept on the screen.
        function moveSelection(dx, dy) {
            shotArea.x = keptOnScreen(shotArea.x + dx, shotArea.width, control.width)
            shotArea.y = keptOnScreen(shotArea.y + dy, shotArea.height, control.height)
        }

        function keptOnScreen(origin, size, limit) {
            var low = size < 0 ? -size : 0
            var high = size < 0 ? limit : limit - size
            return Math.min(Math.max(origin, low), high)
        }

        function tipOf(entry) {
            switch (entry) {
            case "drawRectangle": return qsTr("Rectangle")
            case "drawCircle": return qsTr("Circle")
            case "drawArrow": return qsTr("Arrow")
            case "drawText": return qsTr("Text")
            case "drawCurve": return qsTr("Curve")
            case "cancelDraw": return qsTr("Cancel")
            case "downloadShotImg": return qsTr("Download")
            case "exitShotScreen": return qsTr("Quit")
            case "completShotScreen": return qsTr("OK")
            }
            return ""
        }

        // The property bar (hidden): an entry becomes the only selected one of its kind and
        // its value goes into drawData; a shape tool gets a fresh empty canvas.
        function chooseProperty(entry) {
            var lists = [colorArr, lineArr, textArr]
            var list = lists[entry.ptype].map(function(item) {
                return Object.assign({}, item, { selected: item.value === entry.value })
            })
            if (entry.ptype === 0)
                colorArr = list
            else if (entry.ptype === 1)
                lineArr = list
            else
                textArr = list
            var data = drawData.slice()
            data[entry.ptype] = entry.value
            drawData = data
            if (isShapeTool(tool)) {
                componentDestroy(1)
                createdDrawTable()
            }
        }

        Rectangle {
            id: shotShader
            objectName: "shotShader"
            x: control.selection.x
            y: control.selection.y
            width: control.selection.width
            height: control.selection.height
            color: "transparent"
            border.color: Constants.colors.mainColor0
        }

        MouseArea {
            id: backgroundArea
            objectName: "backgroundArea"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton

            property real pressPointX: 0
            property real pressPointY: 0
            property bool leftKeyEvent: true

            onPressed: {
                if (control.refuseEdit())
                    return
                pressPointX = mouse.x
                pressPointY = mouse.y
                leftKeyEvent = mouse.button === Qt.LeftButton
                if (!leftKeyEvent)
                    return
                shotArea.x = mouse.x
                shotArea.y = mouse.y
                shotArea.width = 0
                shotArea.height = 0
                control.showOperateArea = false
                control.showSizeAndWrap = false
            }
            onPositionChanged: {
                if (control.refuseEdit() || !(mouse.buttons & Qt.LeftButton))
                    return
                control.showSizeAndWrap = true
                shotArea.width = mouse.x - shotArea.x
                shotArea.height = mouse.y - shotArea.y
            }
            onReleased: {
                if (control.refuseEdit())
                    return
                if (mouse.button === Qt.LeftButton) {
                    var empty = shotArea.width === 0 || shotArea.height === 0
                    control.showOperateArea = !empty
                    control.showSizeAndWrap = control.showSizeAndWrap && !empty
                    return
                }
                if (control.selection.width > 0 && control.selection.height > 0) {
                    control.showOperateArea = false
                    control.showSizeAndWrap = false
                    shotArea.width = 0
                    shotArea.height = 0
                    return
                }
                control.closeOverlay()
            }
        }

        Rectangle {
            id: leftArea
            x: 0
            y: 0
            width: control.selection.x
            height: control.height
            color: control.otherAreaBg
        }
        Rectangle {
            id: topArea
            x: control.selection.x
            y: 0
            width: control.selection.width
            height: control.selection.y
            color: control.otherAreaBg
        }
        Rectangle {
            id: rightArea
            x: control.selection.x + control.selection.width
            y: 0
            width: control.width - x
            height: control.height
            color: control.otherAreaBg
        }
        Rectangle {
            id: bottomArea
            x: control.selection.x
            y: control.selection.y + control.selection.height
            width: control.selection.width
            height: control.height - y
            color: control.otherAreaBg
        }

        // The handles' drag: edges moved by the pointer's offset from the press.
        Component {
            id: handleComponent
            Rectangle {
                radius: width / 2
                Image {
                    anchors.centerIn: parent
                    width: appUi.dpiScaling(6)
                    height: appUi.dpiScaling(6)
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/screenShotOperate.svg"
                }
                MouseArea {
                    objectName: "handleArea"
                    property point lastClick: Qt.point(0, 0)
                    anchors.fill: parent
                    preventStealing: true
                    cursorShape: parent.parent.cursor
                    onPressed: lastClick = Qt.point(mouse.x, mouse.y)
                    onPositionChanged: {
                        if (!control.refuseEdit())
                            control.moveEdges(parent.parent.edges, mouse.x - lastClick.x, mouse.y - lastClick.y)
                    }
                }
            }
        }

        Item {
            id: shotArea
            objectName: "shotArea"
            visible: control.showSizeAndWrap

            // The cursor of a corner on the falling (top left, bottom right) or the rising
            // diagonal, by the sign of width × height.
            readonly property int fallingCursor: width * height > 0 ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor
            readonly property int risingCursor: width * height < 0 ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor
            readonly property real handleOffset: control.indicatorWidth / 2

            Loader {
                id: zoom1
                objectName: "zoom1"
                readonly property int edges: 1 | 2
                readonly property int cursor: shotArea.fallingCursor
                x: -shotArea.handleOffset
                y: -shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom2
                objectName: "zoom2"
                readonly property int edges: 2
                readonly property int cursor: Qt.SizeVerCursor
                x: shotArea.width / 2 - shotArea.handleOffset
                y: -shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom3
                objectName: "zoom3"
                readonly property int edges: 4 | 2
                readonly property int cursor: shotArea.risingCursor
                x: shotArea.width - shotArea.handleOffset
                y: -shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom4
                objectName: "zoom4"
                readonly property int edges: 4
                readonly property int cursor: Qt.SizeHorCursor
                x: shotArea.width - shotArea.handleOffset
                y: shotArea.height / 2 - shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom5
                objectName: "zoom5"
                readonly property int edges: 4 | 8
                readonly property int cursor: shotArea.fallingCursor
                x: shotArea.width - shotArea.handleOffset
                y: shotArea.height - shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom6
                objectName: "zoom6"
                readonly property int edges: 8
                readonly property int cursor: Qt.SizeVerCursor
                x: shotArea.width / 2 - shotArea.handleOffset
                y: shotArea.height - shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom7
                objectName: "zoom7"
                readonly property int edges: 1 | 8
                readonly property int cursor: shotArea.risingCursor
                x: -shotArea.handleOffset
                y: shotArea.height - shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
            Loader {
                id: zoom8
                objectName: "zoom8"
                readonly property int edges: 1
                readonly property int cursor: Qt.SizeHorCursor
                x: -shotArea.handleOffset
                y: shotArea.height / 2 - shotArea.handleOffset
                width: control.indicatorWidth
                height: width
                sourceComponent: handleComponent
            }
        }

        Text {
            id: sizeLabel
            objectName: "sizeLabel"
            visible: control.showSizeAndWrap
            // The size of the picture the selection gives, in the screen's own pixels: on a
            // scaled screen the selection's edges lie between whole pixels.
            text: screenPixels(control.selection.x, control.selection.width) + "*"
                  + screenPixels(control.selection.y, control.selection.height)
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            color: Constants.colors.neuterColor4
            height: appUi.dpiScaling(18)
            font.pixelSize: appUi.dpiScaling(12)
            x: control.selection.x + appUi.dpiScaling(5) + width <= control.width
               ? control.selection.x + appUi.dpiScaling(5) : control.selection.x - width
            y: control.selection.y > height ? control.selection.y - height
               : (control.selection.height > height ? control.selection.y + appUi.dpiScaling(5)
                                                     : control.selection.y + control.selection.height + appUi.dpiScaling(5))

            // The screen pixels between two edges, each on the pixel boundary nearest to it,
            // as the screenshot model cuts them.
            function screenPixels(from, length) {
                var ratio = Screen.devicePixelRatio
                return Math.round((from + length) * ratio) - Math.round(from * ratio)
            }
        }

        Rectangle {
            id: click_area
            objectName: "click_area"
            x: control.selection.x
            y: control.selection.y
            width: control.selection.width
            height: control.selection.height
            color: "transparent"

            MouseArea {
                id: innerArea
                objectName: "innerArea"
                anchors.fill: parent
                anchors.margins: appUi.dpiScaling(5)
                cursorShape: control.drawTextStatus !== -1 && screenShotOperate.activeIndex === 3
                             ? Qt.IBeamCursor : Qt.SizeAllCursor

                property real pressX: 0
                property real pressY: 0

                onPressed: {
                    pressX = mouse.x
                    pressY = mouse.y
                }
                onPositionChanged: {
                    if (control.selectionLocked()) {
                        if (control.drawTextStatus === -1)
                            control.toastNotice("")
                        return
                    }
                    control.moveSelection(mouse.x - pressX, mouse.y - pressY)
                }
                onClicked: {
                    if (control.tool !== "drawText")
                        return
                    var at = mapToItem(canvasWrap, pressX, pressY)
                    control.textClick(at.x, at.y)
                }
                onDoubleClicked: control.finishShot(true)
            }
        }

        Rectangle {
            id: canvasWrap
            objectName: "canvasWrap"
            x: click_area.x
            y: click_area.y
            width: click_area.width
            height: click_area.height
            color: "transparent"
            clip: true
        }

        Rectangle {
            id: operateArea
            objectName: "operateArea"
            visible: control.showOperateArea
            width: appUi.dpiScaling(40) * control.screenShotFn.length
            height: appUi.dpiScaling(40)
            color: Constants.colors.neuterColor0
            radius: appUi.dpiScaling(Constants.radius)

            readonly property real selectionRight: control.selection.x + control.selection.width
            readonly property real selectionBottom: control.selection.y + control.selection.height
            x: selectionRight >= width ? selectionRight - width : selectionRight
            // Below the selection 5 unscaled pixels.
            y: control.height - selectionBottom > height ? selectionBottom + 5
               : (control.selection.height > height ? selectionBottom - height - appUi.dpiScaling(5)
                                                    : control.selection.y - height - appUi.dpiScaling(5))

            ListView {
                id: screenShotOperate
                objectName: "screenShotOperate"
                anchors.fill: parent
                orientation: ListView.Horizontal
                interactive: false
                model: control.screenShotFn

                property int activeIndex: -1

                delegate: Item {
                    objectName: modelData
                    readonly property var toolTip: cellTip
                    width: appUi.dpiScaling(40)
                    height: appUi.dpiScaling(40)

                    Image {
                        id: icon
                        objectName: "icon"
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(index < 5 ? 22 : 20)
                        height: width
                        sourceSize: Qt.size(width, height)
                        mipmap: true
                        opacity: modelData === "cancelDraw" && control.nothingToUndo ? 0.6 : 1
                        source: "qrc:/" + modelData
                                + (index < 4 && index === screenShotOperate.activeIndex ? "Active" : "") + ".svg"
                    }
                    MouseArea {
                        id: cellArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: control.toolClicked(index)
                    }
                    Library.ToolTip {
                        id: cellTip
                        y: icon.y + icon.height + appUi.dpiScaling(10)
                        visible: cellArea.containsMouse
                        tip: control.tipOf(modelData)
                    }
                }
            }
        }

        Rectangle {
            id: editProperty
            objectName: "editProperty"
            visible: false
            width: appUi.dpiScaling(9 * 30)
            height: appUi.dpiScaling(30)
            x: operateArea.x
            y: operateArea.y + operateArea.height
            color: Constants.colors.neuterColor0
            radius: appUi.dpiScaling(Constants.radius)

            Row {
                anchors.fill: parent
                Repeater {
                    model: control.editMenuData
                    delegate: Rectangle {
                        width: appUi.dpiScaling(30)
                        height: appUi.dpiScaling(30)
                        color: modelData.ptype === 0 ? modelData.value : "transparent"
                        border.width: modelData.selected ? 1 : 0
                        border.color: Constants.colors.mainColor0
                        Text {
                            anchors.centerIn: parent
                            visible: modelData.ptype !== 0
                            text: modelData.name
                            textFormat: Text.PlainText
                            renderType: Text.NativeRendering
                            color: Constants.colors.neuterColor4
                            font.pixelSize: appUi.dpiScaling(10)
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: control.chooseProperty(modelData)
                        }
                    }
                }
            }
        }

        Timer {
            id: shotTimer
            property var action: function() {}
            repeat: false
            onTriggered: action()
        }
    }
}
