import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The media viewer on pictures (videos play under Xvfb in the screenshot program): portraits,
// the context menu and save icon by permission, zoom, rotation, drag limits, the size
// toggle, stepping through mediaModel, the time text and closing.
ScreenTestCase {
    id: testCase
    name: "MediaWindow"
    width: 300
    height: 200
    when: windowShown

    function cleanupScreen() {
        appUi.closeDynamicWindows()
        wait(0)
    }

    // A picture message of conversation 7; qrc pictures stand for the files.
    function picture(fields) {
        var message = { normalContentType: 2, permission: 1, messageId: "m1", dialogId: 7,
                        attachment: { path: "qrc:/loginImage.png", width: 384, height: 448, isGif: false } }
        for (var key in fields)
            message[key] = fields[key]
        return message
    }

    function open(message) {
        appUi.createMediaWindow(message)
        var window = appUi.dynamicWindows.mediaWindow
        verify(window)
        tryCompare(window, "ready", true)
        return window
    }

    function tool(window, name) {
        return findNamed(window.ctrlWrap.item, name)
    }

    function lastArgs(fake, method) {
        var found = fakes.calls(fake, method)
        verify(found.length > 0, method)
        return found[found.length - 1].args
    }

    function rightClick(window) {
        mouseClick(window.viewLoader.item, 10, 10, Qt.RightButton)
    }

    function test_portrait_data() {
        return [
            { tag: "contact", type: -1, fake: "contactDetailModel" },
            { tag: "address book", type: -2, fake: "addressbookDetailModel" }
        ]
    }

    function test_portrait(data) {
        fakes.set(data.fake, "hqPortrait", "qrc:/defaultport.png")
        var window = open({ normalContentType: data.type, permission: 2,
                            attachment: { width: 330, height: 330, path: "" } })
        compare(window.mediaPath, "qrc:/defaultport.png")
        compare(window.viewLoader.item.objectName, "portraitView")
        verify(window.width >= 330)
        verify(window.height >= 330)
        compare(window.minimumWidth, 330)
        compare(window.prevNavi.visible, false)
        compare(window.nextNavi.visible, false)
        compare(tool(window, "rotate").visible, false)
        compare(tool(window, "imageSizeBtn").visible, false)
        compare(tool(window, "download").visible, false)
        compare(tool(window, "zoomIn").visible, true)
        compare(fakes.calls("mediaModel", "beginNavigate").length, 0)
        rightClick(window)
        compare(window.contextMenu, null)
    }

    function test_pictureBeginsNavigation() {
        fakes.set("mediaModel", "canNavigatePrev", true)
        var window = open(picture())
        compare(lastArgs("mediaModel", "beginNavigate"), [7, "m1"])
        compare(window.viewLoader.item.objectName, "imageView")
        compare(window.prevNavi.navigatable, true)
        compare(window.nextNavi.navigatable, false)
        compare(window.minimumWidth, 600)
        // The toolbar sits 15 below the picture's area, inside the window.
        var bar = window.ctrlWrap
        var area = window.container
        compare(bar.mapToItem(null, 0, 0).y - area.mapToItem(null, 0, area.height).y, 15)
        verify(bar.mapToItem(null, 0, bar.height).y <= window.height)
    }

    function test_permission_data() {
        return [
            { tag: "public", permission: 1, menu: ["复制", "转发", "另存为"], dim: 0.6, saves: 1 },
            { tag: "no saving", permission: 2, menu: ["复制"], dim: 0.2, saves: 0 }
        ]
    }

    function test_permission(data) {
        var window = open(picture({ permission: data.permission }))
        rightClick(window)
        verify(window.contextMenu)
        compare(window.contextMenu.rightkeymodel.map(function(entry) { return entry.title }), data.menu)
        window.contextMenu.rightkeymodel[0].operation()
        compare(lastArgs("dialogModel", "copyMessage"), ["m1"])
        var save = tool(window, "download")
        compare(save.opacity, data.dim)
        mouseClick(save)
        compare(fakes.calls("mediaModel", "saveAsMessage").length, data.saves)
    }

    function test_forwardIsAWindowOfAppUi() {
        var window = open(picture())
        rightClick(window)
        window.contextMenu.rightkeymodel[1].operation()
        var picker = appUi.dynamicWindows.selectWindow
        verify(picker)
        compare(picker.from, 0)
        compare(picker.messId, "m1")
        compare(picker.transientParent, window)
        var gone = watch(picker)
        appUi.closeDynamicWindows()
        tryVerify(function() { return gone.gone })
    }

    function test_zoom_data() {
        return [
            { tag: "picture smaller than the window", width: 384, height: 448 },
            { tag: "picture larger than the window", width: 4000, height: 3000 }
        ]
    }

    function test_zoom(data) {
        var window = open(picture({ attachment: { path: "qrc:/loginImage.png", width: data.width,
                                                  height: data.height, isGif: false } }))
        var s = Math.max(data.width / window.container.width, data.height / window.container.height)
        var ceiling = s > 1 ? 5 * s : 5
        var zoomIn = tool(window, "zoomIn")
        for (var i = 0; i < 40; ++i)
            mouseClick(zoomIn)
        // It passes the ceiling once and stops there.
        verify(window.operateFactor >= ceiling)
        verify(window.operateFactor / 1.2 < ceiling + 1e-9)
        var reached = window.operateFactor
        mouseClick(zoomIn)
        compare(window.operateFactor, reached)
        var zoomOut = tool(window, "zoomOut")
        for (i = 0; i < 80; ++i)
            mouseClick(zoomOut)
        verify(window.operateFactor <= 0.2 + 1e-9)
        verify(window.operateFactor / 0.8 > 0.2)
    }

    function test_fourRotationsReturn() {
        var window = open(picture({ attachment: { path: "qrc:/loginImage.png", width: 3000, height: 1000, isGif: false } }))
        var rotate = tool(window, "rotate")
        var angles = []
        for (var i = 0; i < 4; ++i) {
            mouseClick(rotate)
            angles.push(window.imageRotate)
        }
        compare(angles, [90, 180, 270, 0])
        compare(window.currentStandard, 1)
        compare(window.viewLoader.rotation, 0)
    }

    function test_rotationFactor_data() {
        // media w x h, container w x h: ir and cr rounded to two decimals as the window does.
        return [
            { tag: "not turned", r: false, small: false, ir: 0.5, cr: 1.5, mw: 400, mh: 800, cw: 600, ch: 400, f: 1 },
            { tag: "small", r: true, small: true, ir: 0.5, cr: 1.5, mw: 100, mh: 200, cw: 600, ch: 400, f: 1 },
            { tag: "square media", r: true, small: false, ir: 1, cr: 1.5, mw: 800, mh: 800, cw: 600, ch: 400, f: 1 },
            { tag: "tall media, wide container", r: true, small: false, ir: 0.5, cr: 1.5,
              mw: 400, mh: 800, cw: 600, ch: 400, f: 1.5 },
            { tag: "tall media, tall container", r: true, small: false, ir: 0.5, cr: 0.75,
              mw: 400, mh: 800, cw: 450, ch: 600, f: 0.75 },
            { tag: "wide media, tall container", r: true, small: false, ir: 2, cr: 0.75,
              mw: 800, mh: 400, cw: 450, ch: 600, f: 4 / 3 },
            { tag: "wide media, wide container", r: true, small: false, ir: 2, cr: 1.5,
              mw: 800, mh: 400, cw: 600, ch: 400, f: 2 / 3 }
        ]
    }

    function test_rotationFactor(data) {
        var window = open(picture())
        fuzzyCompare(window.rotationFactor(data.r, data.small, data.ir, data.cr, data.mw, data.mh,
                                           data.cw, data.ch), data.f, 1e-9)
    }

    function test_dragLimitsSwapAtAQuarterTurn() {
        var window = open(picture())
        var cw = window.container.width
        var ch = window.container.height
        var target = { width: 2 * cw, height: 3 * ch, x: 0, y: 0 }
        var area = { drag: { target: target, minimumX: 0, maximumX: 0, minimumY: 0, maximumY: 0 } }
        // factor 2: x range ((2cw x 2 - cw) / 2) / 2 = 0.75 cw, y range ((3ch x 2 - ch) / 2) / 2 = 1.25 ch.
        window.updateDragLimit(area, 2)
        fuzzyCompare(area.drag.maximumX, 0.75 * cw, 1e-9)
        fuzzyCompare(area.drag.maximumY, 1.25 * ch, 1e-9)
        fuzzyCompare(area.drag.minimumX, -0.75 * cw, 1e-9)
        // At 90 degrees the sides swap: W = 3ch, H = 2cw.
        window.imageRotate = 90
        window.updateDragLimit(area, 2)
        fuzzyCompare(area.drag.maximumX, Math.max(0, ((2 * cw * 2 - ch) / 2) / 2), 1e-9)
        fuzzyCompare(area.drag.maximumY, Math.max(0, ((3 * ch * 2 - cw) / 2) / 2), 1e-9)
        // A picture smaller than the container has no range and goes back to the centre.
        target.width = 10
        target.height = 10
        target.x = 30
        window.imageRotate = 0
        window.updateDragLimit(area, 1)
        compare(area.drag.maximumX, 0)
        compare(area.drag.maximumY, 0)
        compare(target.x, 0)
    }

    function test_smallPictureSizeIconIsInert() {
        var window = open(picture({ attachment: { path: "qrc:/defaultport.png", width: 96, height: 96, isGif: false } }))
        var size = tool(window, "imageSizeBtn")
        compare(size.smallImg, true)
        compare(size.opacity, 0.2)
        mouseClick(size)
        compare(window.operateFactor, 1)
        compare(size.defaultState, true)
    }

    // A picture smaller than the window shows at its own size: 40 x 30 in the window.
    function test_smallPictureShowsAtItsOwnSize() {
        var window = open(picture({ attachment: { path: "qrc:/defaultport.png", width: 40, height: 30, isGif: false } }))
        var image = findNamed(window.viewLoader.item, "theImage")
        tryVerify(function() {
            var shown = image.mapToItem(window.contentItem, 0, 0, image.width, image.height)
            return Math.abs(shown.width - 40) < 0.5 && Math.abs(shown.height - 30) < 0.5
        }, 2000, "shown at 40 x 30")
        compare(window.operateFactor, 1)
    }

    function test_sizeToggleOfALargePicture() {
        var window = open(picture({ attachment: { path: "qrc:/loginImage.png", width: 4000, height: 3000, isGif: false } }))
        var size = tool(window, "imageSizeBtn")
        compare(size.opacity, 0.6)
        var expected = Math.max(4000 / window.container.width, 3000 / window.container.height)
        mouseClick(size)
        fuzzyCompare(window.operateFactor, expected, 1e-9)
        compare(size.defaultState, false)
        compare(String(size.source), "qrc:/defaultsize.svg")
        mouseClick(size)
        compare(window.operateFactor, 1)
        compare(size.defaultState, true)
    }

    function test_lastPageStays() {
        fakes.set("mediaModel", "canNavigateNext", false)
        var window = open(picture())
        mouseClick(window.nextNavi)
        compare(fakes.calls("mediaModel", "navigateNext").length, 0)
        var tip = window.nextNavi.tip
        compare(tip.visible, true)
        compare(tip.tip, "已是最后一张")
        compare(window.message.messageId, "m1")
    }

    function test_step_data() {
        return [
            { tag: "existing file", real: true, json: true, shown: "m2" },
            { tag: "missing or empty file", real: false, json: true, shown: "m1" },
            { tag: "no message", real: true, json: false, shown: "m1" }
        ]
    }

    function test_step(data) {
        fakes.set("mediaModel", "canNavigateNext", true)
        fakes.set("mediaModel", "canNavigatePrev", true)
        var next = picture({ messageId: "m2", attachment: { path: "qrc:/updateHead.png", width: 592, height: 158 } })
        fakes.setResult("mediaModel", "navigateNext", data.json ? JSON.stringify(next) : "")
        fakes.setResult("desktopFunc", "realFile", data.real)
        var window = open(picture())
        mouseClick(tool(window, "rotate"))
        mouseClick(window.nextNavi)
        compare(fakes.calls("mediaModel", "navigateNext").length, 1)
        compare(window.message.messageId, data.shown)
        compare(window.imageRotate, data.shown === "m2" ? 0 : 90)
        tryVerify(function() { return window.viewLoader.item !== null })
        tryCompare(window, "ready", true)
        compare(window.mediaPath, data.shown === "m2" ? "qrc:/updateHead.png" : "qrc:/loginImage.png")
    }

    function test_keysStep() {
        fakes.set("mediaModel", "canNavigateNext", true)
        fakes.set("mediaModel", "canNavigatePrev", true)
        var window = open(picture())
        activate(window)
        window.container.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(fakes.calls("mediaModel", "navigatePrev").length, 1)
        window.container.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(fakes.calls("mediaModel", "navigateNext").length, 1)
    }

    function test_timeStr_data() {
        return [
            { tag: "negative", ms: -5000, text: "00:00" },
            { tag: "3 min 7 s", ms: 187000, text: "03:07" },
            { tag: "59 min 59 s", ms: 3599000, text: "59:59" },
            { tag: "1 h 2 min 3 s", ms: 3723000, text: "01:02:03" },
            { tag: "12 h", ms: 43200000, text: "12:00:00" }
        ]
    }

    function test_timeStr(data) {
        var window = open(picture())
        compare(window.timeStr(data.ms), data.text)
    }

    function test_closeEndsNavigation() {
        var window = open(picture())
        var gone = watch(window)
        appUi.closeDynamicWindows("mediaWindow")
        tryVerify(function() { return gone.gone })
        compare(fakes.calls("mediaModel", "endNavigate").length, 1)
    }
}
