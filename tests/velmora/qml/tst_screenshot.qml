import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The screenshot overlay on a generated picture of the screen: selecting, the handles,
// moving, the labels' placement, the edit guard, the mark-up layers and text boxes, the
// ways out, and the screenshot button's settings popup.
ScreenTestCase {
    id: testCase
    name: "ScreenShot"
    width: 200
    height: 100
    when: windowShown

    property var ui
    property var mainWindow
    property string pictureUrl: ""
    readonly property string pictureFile: tempDir + "/screen.png"

    Component {
        id: standInMainWindow
        Window {}
    }

    // The generated "screen": four coloured quarters of the screen's size.
    Item {
        id: picture
        width: Screen.width
        height: Screen.height
        Grid {
            columns: 2
            Repeater {
                model: ["#C0392B", "#27AE60", "#2980B9", "#F1C40F"]
                Rectangle {
                    width: picture.width / 2
                    height: picture.height / 2
                    color: modelData
                }
            }
        }
    }

    function initTestCase() {
        savePictureOf(picture, pictureFile)
        pictureUrl = "file://" + pictureFile
    }

    function savePictureOf(item, path) {
        var saved = false
        item.grabToImage(function(result) { saved = result.saveToFile(path) })
        tryVerify(function() { return saved }, waitBound, "picture saved")
    }

    function initScreen() {
        ui = createAppUi()
        mainWindow = createTemporaryObject(standInMainWindow, testCase)
        ui.dynamicComponents.mainWindow = mainWindow
        fakes.set("screenShotModel", "screenBackGround", pictureUrl)
    }

    function cleanupScreen() {
        ui.closeDynamicWindows()
        ui.destroy()
    }

    function descendants(item, objectName, found) {
        var children = item.contentItem ? [item.contentItem] : item.children
        for (var i = 0; i < children.length; ++i) {
            if (children[i].objectName === objectName)
                found.push(children[i])
            descendants(children[i], objectName, found)
        }
        return found
    }

    function find(item, objectName) {
        var found = descendants(item, objectName, [])
        verify(found.length > 0, objectName)
        return found[0]
    }

    function open() {
        ui.createScreenShotWindow()
        var window = ui.dynamicWindows.screenShotWindow
        verify(window)
        waitForRendering(window.contentItem)
        activate(window)
        var control = find(window, "control")
        return {
            window: window,
            watcher: watch(window),
            control: control,
            shotArea: find(control, "shotArea"),
            label: find(control, "sizeLabel"),
            toolbar: find(control, "operateArea"),
            canvasWrap: find(control, "canvasWrap"),
            inner: find(control, "innerArea")
        }
    }

    function drag(item, fromX, fromY, toX, toY, button) {
        button = button || Qt.LeftButton
        mousePress(item, fromX, fromY, button)
        mouseMove(item, (fromX + toX) / 2, (fromY + toY) / 2, -1, button)
        mouseMove(item, toX, toY, -1, button)
        mouseRelease(item, toX, toY, button)
    }

    function select(overlay, fromX, fromY, toX, toY) {
        drag(overlay.control, fromX, fromY, toX, toY)
    }

    function rectOf(area) {
        return [area.x, area.y, area.width, area.height]
    }

    function toolCell(overlay, entry) {
        return find(overlay.toolbar, entry)
    }

    // A toolbar click; removed layers are gone once the event loop has run.
    function clickTool(overlay, entry) {
        mouseClick(toolCell(overlay, entry))
        wait(0)
    }

    function toasts(overlay) {
        return Array.prototype.filter.call(overlay.control.children, function(child) {
            return child.toastTxt !== undefined
        })
    }

    function expectClosed(overlay) {
        tryVerify(function() { return overlay.watcher.gone }, waitBound, "overlay destroyed")
        verify(!ui.dynamicWindows.screenShotWindow)
        verify(mainWindow.visible, "main window shown again")
    }

    function test_overlayCoversTheScreen() {
        var overlay = open()
        compare(overlay.window.title, "截图")
        compare([overlay.window.x, overlay.window.y, overlay.window.width, overlay.window.height],
                [0, 0, Screen.width + 1, Screen.height + 1])
        verify(overlay.window.flags & Qt.FramelessWindowHint)
        verify(overlay.window.flags & Qt.WindowStaysOnTopHint)
        var background = find(overlay.window, "background")
        compare(background.status, Image.Ready)
        compare([background.width, background.height], [Screen.width, Screen.height])
    }

    // The grab is written under one file name each time: a second overlay shows the new
    // picture, not a cached one (pictures of different sizes tell them apart).
    function test_secondOverlayShowsTheNewGrab() {
        var path = tempDir + "/grab.png"
        var grab = Qt.createQmlObject("import QtQuick 2.11; Rectangle { width: 120; height: 90; color: 'blue' }",
                                      testCase)
        savePictureOf(grab, path)
        fakes.set("screenShotModel", "screenBackGround", "file://" + path)
        compare(find(open().window, "background").sourceSize, Qt.size(120, 90))
        ui.closeDynamicWindows("screenShotWindow")
        wait(0)
        grab.width = 160
        savePictureOf(grab, path)
        grab.destroy()
        compare(find(open().window, "background").sourceSize, Qt.size(160, 90))
    }

    function test_dragShowsTheFrame_data() {
        return [
            { tag: "down right", from: [100, 100], to: [300, 200] },
            { tag: "up left", from: [300, 200], to: [100, 100] }
        ]
    }

    function test_dragShowsTheFrame(data) {
        var overlay = open()
        mousePress(overlay.control, data.from[0], data.from[1])
        mouseMove(overlay.control, data.to[0], data.to[1], -1, Qt.LeftButton)
        verify(overlay.shotArea.visible)
        verify(!overlay.toolbar.visible, "no toolbar while dragging")
        mouseRelease(overlay.control, data.to[0], data.to[1])
        compare(overlay.label.text, "200*100")
        verify(overlay.label.visible)
        compare(rectOf(find(overlay.control, "shotShader")), [100, 100, 200, 100])
        compare(find(overlay.control, "shotShader").border.color, "#fa8c16")
        for (var i = 1; i <= 8; ++i)
            verify(find(overlay.shotArea, "zoom" + i).visible, "zoom" + i)
        verify(overlay.toolbar.visible)
    }

    function test_clickWithoutDragShowsNoToolbar() {
        var overlay = open()
        mouseClick(overlay.control, 150, 150)
        verify(!overlay.toolbar.visible)
        verify(!overlay.shotArea.visible)
    }

    function test_rightReleaseDropsTheSelection_data() {
        return [
            { tag: "down right", from: [100, 100], to: [300, 200] },
            { tag: "up left", from: [300, 200], to: [100, 100] }
        ]
    }

    function test_rightReleaseDropsTheSelection(data) {
        var overlay = open()
        select(overlay, data.from[0], data.from[1], data.to[0], data.to[1])
        mouseClick(overlay.control, 500, 400, Qt.RightButton)
        verify(!overlay.toolbar.visible)
        verify(!overlay.shotArea.visible)
        compare(overlay.shotArea.width, 0)
        compare(overlay.shotArea.height, 0)
        verify(ui.dynamicWindows.screenShotWindow, "still open")
    }

    function test_rightReleaseWithoutSelectionCloses() {
        var overlay = open()
        mouseClick(overlay.control, 500, 400, Qt.RightButton)
        expectClosed(overlay)
    }

    function test_escapeCloses() {
        var overlay = open()
        // The press closes it; a release would go to a deleted window.
        keyPress(Qt.Key_Escape)
        expectClosed(overlay)
    }

    // Selection (200, 150) 200 × 100 dragged by d = (10, 20) at each handle.
    function test_handles_data() {
        var f = Qt.SizeFDiagCursor, b = Qt.SizeBDiagCursor, v = Qt.SizeVerCursor, h = Qt.SizeHorCursor
        return [
            { tag: "zoom1", d: [10, 20], rect: [210, 170, 190, 80], cursor: f, flipped: b },
            { tag: "zoom2", d: [10, 20], rect: [200, 170, 200, 80], cursor: v, flipped: v },
            { tag: "zoom3", d: [10, 20], rect: [200, 170, 210, 80], cursor: b, flipped: f },
            { tag: "zoom4", d: [10, 20], rect: [200, 150, 210, 100], cursor: h, flipped: h },
            { tag: "zoom5", d: [10, 20], rect: [200, 150, 210, 120], cursor: f, flipped: b },
            { tag: "zoom6", d: [10, 20], rect: [200, 150, 200, 120], cursor: v, flipped: v },
            { tag: "zoom7", d: [10, 20], rect: [210, 150, 190, 120], cursor: b, flipped: f },
            { tag: "zoom8", d: [10, 20], rect: [210, 150, 190, 100], cursor: h, flipped: h },
            { tag: "zoom4 to zero width", handle: "zoom4", d: [-200, 0], rect: [200, 150, 1, 100] },
            { tag: "zoom2 to zero height", handle: "zoom2", d: [0, 100], rect: [200, 250, 200, 1] },
            { tag: "zoom1 past the right edge", handle: "zoom1", d: [250, 0], rect: [450, 150, -50, 100] }
        ]
    }

    function test_handles(data) {
        var overlay = open()
        select(overlay, 200, 150, 400, 250)
        var handle = find(overlay.shotArea, data.handle || data.tag)
        var area = find(handle, "handleArea")
        if (data.cursor !== undefined)
            compare(area.cursorShape, data.cursor)
        var centre = handle.width / 2
        mousePress(handle, centre, centre)
        mouseMove(handle, centre + data.d[0], centre + data.d[1], -1, Qt.LeftButton)
        mouseRelease(handle, centre + data.d[0], centre + data.d[1])
        compare(rectOf(overlay.shotArea), data.rect)
        if (data.flipped === undefined)
            return
        // The same handle on a selection dragged up-left (negative width, positive height).
        overlay.shotArea.width = -200
        compare(area.cursorShape, data.flipped)
    }

    function test_moveKeepsTheSelectionOnTheScreen_data() {
        return [
            { tag: "positive, right and down", from: [200, 150], to: [400, 250], d: 1000, rect: [601, 501, 200, 100] },
            { tag: "positive, left and up", from: [200, 150], to: [400, 250], d: -1000, rect: [0, 0, 200, 100] },
            { tag: "negative, right and down", from: [400, 250], to: [200, 150], d: 1000, rect: [801, 601, -200, -100] },
            { tag: "negative, left and up", from: [400, 250], to: [200, 150], d: -1000, rect: [200, 100, -200, -100] }
        ]
    }

    function test_moveKeepsTheSelectionOnTheScreen(data) {
        var overlay = open()
        select(overlay, data.from[0], data.from[1], data.to[0], data.to[1])
        drag(overlay.inner, 50, 50, 50 + data.d, 50 + data.d)
        compare(rectOf(overlay.shotArea), data.rect)
    }

    // Label 18 high; toolbar 320 × 40 at 100 %. The screen is the offscreen 800 × 600
    // (window 801 × 601).
    function test_labelAndToolbarPlacement_data() {
        return [
            { tag: "middle", from: [200, 150], to: [400, 250], label: [205, 132], toolbar: [80, 255] },
            { tag: "middle at 150 %", scaling: 1.5, from: [200, 150], to: [600, 250],
              label: [208, 123], toolbar: [120, 255] },
            { tag: "left edge", from: [0, 150], to: [200, 250], toolbar: [200, 255] },
            { tag: "top edge", from: [200, 0], to: [400, 100], label: [205, 5] },
            { tag: "top edge, short", from: [200, 5], to: [400, 15], label: [205, 20] },
            { tag: "bottom edge", from: [200, 500], to: [600, 600], toolbar: [280, 555] },
            { tag: "bottom edge, short", from: [200, 560], to: [600, 600], toolbar: [280, 515] },
            { tag: "bottom edge, short at 150 %", scaling: 1.5, from: [200, 540], to: [680, 600],
              toolbar: [200, 472] },
            { tag: "right edge", from: [770, 150], to: [790, 250], labelLeftOfSelection: true }
        ]
    }

    function test_labelAndToolbarPlacement(data) {
        if (data.scaling)
            fakes.set("environmentModel", "dpiScaling", data.scaling)
        var overlay = open()
        select(overlay, data.from[0], data.from[1], data.to[0], data.to[1])
        if (data.label)
            compare([overlay.label.x, overlay.label.y], data.label)
        if (data.labelLeftOfSelection)
            compare(overlay.label.x, 770 - overlay.label.width)
        if (data.toolbar)
            compare([overlay.toolbar.x, overlay.toolbar.y], data.toolbar)
    }

    // Draws one shape on the top layer inside a selection at (200, 150).
    function drawShape(overlay, fromX, fromY, toX, toY) {
        var layer = overlay.control.dynamicCanvas["canvas" + (overlay.control.canvasIndex - 1)]
        verify(layer && !layer.hasDrawed, "an empty canvas on top")
        tryVerify(function() { return layer.available }, waitBound, "canvas ready")
        drag(layer, fromX, fromY, toX, toY)
    }

    function test_editGuard_data() {
        return [
            { tag: "handle" },
            { tag: "background" },
            { tag: "inside the selection" }
        ]
    }

    function test_editGuard(data) {
        var overlay = open()
        select(overlay, 200, 150, 400, 250)
        clickTool(overlay, "drawRectangle")
        drawShape(overlay, 20, 20, 80, 60)
        clickTool(overlay, "drawRectangle")    // the tool off: the selection takes input again
        compare(overlay.control.canvasIndex, 1)
        for (var i = 0; i < 2; ++i) {
            if (data.tag === "handle")
                drag(find(overlay.shotArea, "zoom5"), 5, 5, 40, 30)
            else if (data.tag === "background")
                drag(overlay.control, 500, 400, 600, 500)
            else
                drag(overlay.inner, 100, 40, 150, 60)
        }
        compare(rectOf(overlay.shotArea), [200, 150, 200, 100])
        var shown = toasts(overlay)
        compare(shown.length, 1)
        compare(shown[0].toastTxt, "截图区域已经编辑，无法改变尺寸及位置")
    }

    // Actions: a toolbar entry by name, "draw" (a shape on the top canvas), "click" (inside
    // the selection), or "type:<text>". Then the counted layers, the layer items alive in
    // the selection and the undo icon's opacity.
    function test_layers_data() {
        return [
            { tag: "shape tool", steps: ["drawRectangle"], layers: 1, items: 1, undo: 0.6 },
            { tag: "one shape", steps: ["drawRectangle", "draw"], layers: 2, items: 2, undo: 1 },
            { tag: "two shapes", steps: ["drawCircle", "draw", "draw"], layers: 3, items: 3, undo: 1 },
            { tag: "undo with a shape tool", steps: ["drawRectangle", "draw", "draw", "cancelDraw"],
              layers: 1, items: 1, undo: 1 },
            { tag: "undo of the only shape", steps: ["drawArrow", "draw", "cancelDraw"], layers: 0, items: 0, undo: 0.6 },
            { tag: "undo with the empty canvas only", steps: ["drawRectangle", "cancelDraw"],
              layers: 0, items: 0, undo: 0.6 },
            { tag: "active tool again", steps: ["drawRectangle", "drawRectangle"], layers: 0, items: 0, undo: 0.6,
              activeIndex: -1 },
            { tag: "another shape tool", steps: ["drawRectangle", "draw", "drawArrow"], layers: 2, items: 2, undo: 1 },
            { tag: "undo without a tool", steps: ["drawRectangle", "draw", "drawRectangle", "cancelDraw"],
              layers: 0, items: 0, undo: 0.6 },
            { tag: "shape tool to text tool", steps: ["drawRectangle", "draw", "drawText"], layers: 1, items: 1,
              undo: 1, textStatus: 0 },
            { tag: "empty box", steps: ["drawText", "click"], layers: 0, items: 1, undo: 1, textStatus: 1 },
            { tag: "empty box clicked again", steps: ["drawText", "click", "click"], layers: 0, items: 0,
              undo: 0.6, textStatus: 0, boxes: 0 },
            { tag: "box with text", steps: ["drawText", "click", "type:ab"], layers: 0, items: 1, undo: 1,
              textStatus: 2 },
            { tag: "finished box", steps: ["drawText", "click", "type:ab", "click"], layers: 1, items: 1,
              undo: 1, textStatus: 3, boxes: 1 },
            { tag: "undo of an open box", steps: ["drawText", "click", "type:ab", "cancelDraw"], layers: 0,
              items: 0, undo: 0.6, textStatus: -1, boxes: 0 },
            { tag: "undo of a finished box", steps: ["drawText", "click", "type:ab", "click", "cancelDraw"],
              layers: 0, items: 0, undo: 0.6, boxes: 0 },
            { tag: "text tool again keeps the text", steps: ["drawText", "click", "type:ab", "drawText"],
              layers: 1, items: 1, undo: 1, textStatus: -1, boxes: 1 },
            { tag: "shape tool after an empty box", steps: ["drawText", "click", "drawArrow"], layers: 1,
              items: 1, undo: 0.6, textStatus: -1, boxes: 0 }
        ]
    }

    function test_layers(data) {
        var overlay = open()
        select(overlay, 200, 150, 400, 250)
        var clicks = 0
        data.steps.forEach(function(step) {
            if (step === "draw") {
                drawShape(overlay, 20, 20, 80 + clicks * 10, 60)
                ++clicks
            } else if (step === "click") {
                mouseClick(overlay.inner, 20 + 60 * clicks, 20)
                ++clicks
            } else if (step.indexOf("type:") === 0) {
                step.substring(5).split("").forEach(function(key) { keyClick(key) })
            } else {
                clickTool(overlay, step)
            }
        })
        wait(0)
        var control = overlay.control
        compare(control.canvasIndex, data.layers)
        compare(overlay.canvasWrap.children.length, data.items)
        compare(find(toolCell(overlay, "cancelDraw"), "icon").opacity, data.undo)
        if (data.textStatus !== undefined)
            compare(control.drawTextStatus, data.textStatus)
        if (data.boxes !== undefined)
            compare(control.textAreaNumber, data.boxes)
        if (data.activeIndex !== undefined)
            compare(find(overlay.toolbar, "screenShotOperate").activeIndex, data.activeIndex)
    }

    // A rectangle drawn, then the next tool and a click inside the rectangle, in window
    // coordinates and in one go, as a busy event queue brings them: the click starts the
    // next mark. The selection is (200, 150) 200 x 100; the rectangle (220, 170) to (300, 230).
    function test_nextMarkOverAFinishedShape_data() {
        return [
            { tag: "text box", tool: "drawText" },
            { tag: "undo", tool: "cancelDraw" }
        ]
    }

    function test_nextMarkOverAFinishedShape(data) {
        var overlay = open()
        var scene = overlay.window.contentItem
        select(overlay, 200, 150, 400, 250)
        clickTool(overlay, "drawRectangle")
        var first = overlay.control.dynamicCanvas.canvas0
        tryVerify(function() { return first.available }, waitBound, "canvas ready")
        drag(scene, 220, 170, 300, 230)
        verify(first.hasDrawed, "the rectangle is drawn")
        mouseClick(toolCell(overlay, data.tool))
        mouseClick(scene, 260, 200)
        var control = overlay.control
        if (data.tool === "drawText") {
            var box = control.dynamicCanvas.canvas1
            verify(box && box.canEdit !== undefined, "a text box opened")
            compare([box.x, box.y], [60, 50])
            compare(control.drawTextStatus, 1)
            keyClick("x")
            compare(box.text, "x")
            compare(control.canvasIndex, 1)
            return
        }
        // The undo took the rectangle and the tool: the click starts nothing.
        compare(control.canvasIndex, 0)
        compare(overlay.canvasWrap.children.length, 0)
    }

    function test_finishedBoxIsReadOnlyWithoutBorder() {
        var overlay = open()
        select(overlay, 200, 150, 400, 250)
        clickTool(overlay, "drawText")
        compare(overlay.inner.cursorShape, Qt.IBeamCursor)
        mouseClick(overlay.inner, 30, 40)
        var box = overlay.control.dynamicCanvas.canvas0
        compare([box.x, box.y], [35, 45])
        compare(box.border.width, 1)
        keyClick("x")
        mouseClick(overlay.inner, 100, 60)
        verify(!box.canEdit)
        compare(box.border.width, 0)
        verify(find(box, "thisInput").readOnly)
    }

    function test_textBoxKeepsHundredCharacters() {
        var overlay = open()
        select(overlay, 50, 50, 750, 550)
        clickTool(overlay, "drawText")
        mouseClick(overlay.inner, 10, 10)
        var input = find(overlay.canvasWrap, "thisInput")
        for (var i = 0; i < 150; ++i)
            keyClick(String.fromCharCode(97 + i % 26))
        compare(input.length, 100)
        compare(input.text.substring(0, 3), "abc")
        // It grew with its text but stays inside the selection.
        verify(input.width <= 700 - 10 - 10)
    }

    function test_hundredAndFirstBoxIsRefused() {
        var overlay = open()
        select(overlay, 0, 0, 800, 600)
        clickTool(overlay, "drawText")
        for (var i = 0; i < 100; ++i) {
            mouseClick(overlay.inner, 10 + (i % 10) * 70, 10 + Math.floor(i / 10) * 55)
            keyClick("x")
            mouseClick(overlay.inner, 5, 590)
        }
        compare(overlay.control.textAreaNumber, 100)
        compare(toasts(overlay).length, 0)
        mouseClick(overlay.inner, 300, 560)
        compare(overlay.control.textAreaNumber, 100)
        compare(overlay.control.drawTextStatus, 3)
        var shown = toasts(overlay)
        compare(shown.length, 1)
        compare(shown[0].toastTxt, "文本框插入已达上限")
    }

    // The selection dragged up-left; the model gets it with positive width and height.
    function test_finalShot_data() {
        return [
            { tag: "OK", entry: "completShotScreen", method: "shotScreen" },
            { tag: "Download", entry: "downloadShotImg", method: "saveShotScreen" },
            { tag: "double click", method: "shotScreen" }
        ]
    }

    function test_finalShot(data) {
        var overlay = open()
        select(overlay, 400, 250, 200, 150)
        // Nothing of the overlay's own is shown any more when the model makes the picture.
        var frame = [find(overlay.control, "shotShader"), overlay.shotArea, overlay.label, overlay.toolbar]
        var shownAtTheCall = null
        fakes.setResult("screenShotModel", data.method, function() {
            shownAtTheCall = frame.filter(function(item) { return item.visible }).length
        })
        if (data.entry)
            clickTool(overlay, data.entry)
        else
            mouseDoubleClickSequence(overlay.inner, 50, 50)
        tryVerify(function() { return fakes.calls("screenShotModel").length === 1 }, waitBound)
        compare(shownAtTheCall, 0)
        var call = fakes.calls("screenShotModel")[0]
        compare(call.method, data.method)
        compare(call.args.slice(0, 4), [200, 150, 200, 100])
        compare(fakes.imageSize(call.args[4]), Qt.size(200 * Screen.devicePixelRatio, 100 * Screen.devicePixelRatio))
        expectClosed(overlay)
    }

    function test_finishedTextIsHandedOverWithoutBorderOrCursor_data() {
        return [
            { tag: "OK", entry: "completShotScreen" },
            { tag: "Download", entry: "downloadShotImg" }
        ]
    }

    // A box still open when the picture is made: its text is in the mark-up, its edit
    // border and its text cursor are not.
    function test_finishedTextIsHandedOverWithoutBorderOrCursor(data) {
        var overlay = open()
        select(overlay, 200, 150, 400, 250)
        clickTool(overlay, "drawText")
        mouseClick(overlay.inner, 30, 40)
        // A space after the glyph keeps the cursor clear of it.
        keyClick("W")
        keyClick(Qt.Key_Space)
        var box = overlay.control.dynamicCanvas.canvas0
        var input = find(box, "thisInput")
        verify(input.cursorVisible)
        var frame = Qt.rect(box.x, box.y, box.width, box.height)
        var caret = Qt.rect(box.x + input.x + input.cursorRectangle.x, box.y + input.y + input.cursorRectangle.y,
                            Math.max(1, input.cursorRectangle.width), input.cursorRectangle.height)
        var glyph = Qt.rect(box.x + input.x, box.y + input.y, input.cursorRectangle.x - 2, input.cursorRectangle.height)
        // The box is drawn with its border and cursor while it is edited.
        waitForRendering(overlay.window.contentItem)
        clickTool(overlay, data.entry)
        tryVerify(function() { return fakes.calls("screenShotModel").length === 1 }, waitBound)
        var marks = fakes.calls("screenShotModel")[0].args[4]
        var ratio = Screen.devicePixelRatio
        var marked = function(x, y) { return fakes.imagePixel(marks, Math.floor(x * ratio), Math.floor(y * ratio)).a > 0 }
        var border = []
        for (var x = frame.x; x < frame.x + frame.width; ++x) {
            if (marked(x, frame.y) || marked(x, frame.y + frame.height - 1))
                border.push(x)
        }
        for (var y = frame.y; y < frame.y + frame.height; ++y) {
            if (marked(frame.x, y) || marked(frame.x + frame.width - 1, y))
                border.push(y)
        }
        compare(border, [], "the edit border is in the picture")
        var cursor = []
        for (y = caret.y; y < caret.y + caret.height; ++y) {
            for (x = caret.x - 1; x < caret.x + caret.width + 1; ++x) {
                if (marked(x, y))
                    cursor.push([x, y])
            }
        }
        compare(cursor, [], "the text cursor is in the picture")
        var text = 0
        for (y = glyph.y; y < glyph.y + glyph.height; ++y) {
            for (x = glyph.x; x < glyph.x + glyph.width; ++x)
                text += marked(x, y) ? 1 : 0
        }
        verify(text > 10, "the text is in the picture: " + text + " pixels")
        expectClosed(overlay)
    }

    function test_quitCloses() {
        var overlay = open()
        select(overlay, 200, 150, 400, 250)
        clickTool(overlay, "exitShotScreen")
        expectClosed(overlay)
        compare(fakes.calls("screenShotModel").length, 0)
    }

    function test_toolbarIconsAndTips_data() {
        return [
            { tag: "drawRectangle", tip: "矩形", active: true },
            { tag: "drawCircle", tip: "圆形", active: true },
            { tag: "drawArrow", tip: "箭头", active: true },
            { tag: "drawText", tip: "文字", active: true },
            { tag: "cancelDraw", tip: "撤销" },
            { tag: "downloadShotImg", tip: "下载" },
            { tag: "exitShotScreen", tip: "退出" },
            { tag: "completShotScreen", tip: "完成" },
            { tag: "drawCurve", tip: "曲线" }
        ]
    }

    function test_toolbarIconsAndTips(data) {
        var overlay = open()
        compare(overlay.control.tipOf(data.tag), data.tip)
        if (data.tag === "drawCurve")
            return
        select(overlay, 200, 150, 600, 250)
        var cell = toolCell(overlay, data.tag)
        var icon = find(cell, "icon")
        compare(icon.status, Image.Ready)
        compare(String(icon.source), "qrc:/" + data.tag + ".svg")
        compare(icon.width, ["downloadShotImg", "exitShotScreen", "completShotScreen"].indexOf(data.tag) < 0 ? 22 : 20)
        mouseMove(cell, 20, 20)
        var tip = cell.toolTip
        tryVerify(function() { return tip.visible })
        compare(tip.tip, data.tip)
        if (!data.active)
            return
        mouseClick(cell)
        compare(String(icon.source), "qrc:/" + data.tag + "Active.svg")
        compare(icon.status, Image.Ready)
    }

    readonly property url settingPopup: "qrc:/parts/ShotScreenSetting.qml"

    function test_settingPopupFollowsTheHideSetting_data() {
        return [
            { tag: "hiding", hide: true },
            { tag: "not hiding", hide: false }
        ]
    }

    function test_settingPopupFollowsTheHideSetting(data) {
        fakes.set("settingModel", "hide", data.hide)
        var popup = createTemporaryObject(Qt.createComponent(settingPopup), testCase)
        popup.open()
        var option = find(popup.contentItem, "hideOption")
        waitForRendering(option)
        compare(option.checked, data.hide)
        compare(option.txt, "截图时隐藏当前窗口")
        compare(fakes.calls("settingModel", "setHide").length, 0)
        mouseClick(option)
        var calls = fakes.calls("settingModel", "setHide")
        compare(calls.length, 1)
        compare(calls[0].args, [!data.hide])
    }
}
