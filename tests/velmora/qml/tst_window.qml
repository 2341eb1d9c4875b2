import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The frameless window base: its size and shadow margin, maximising, the non-resizable
// form, border resizing, the title buttons and the close rule.
ScreenTestCase {
    id: testCase
    name: "Window"
    developmentLog: true
    when: windowShown

    readonly property url secondary: Qt.resolvedUrl("../../support/screens/qml/ScreenTest/SecondaryWindow.qml")
    property var ui

    function initScreen() {
        ui = createAppUi()
    }

    function cleanupScreen() {
        ui.closeDynamicWindows()
        ui.destroy()
    }

    // A window on the base; at (x, y) when given, since it centres itself once built.
    function open(properties, x, y) {
        var component = Qt.createComponent(secondary)
        var window = createTemporaryObject(component, null, properties || {})
        if (x !== undefined) {
            window.x = x
            window.y = y
        }
        waitForRendering(window.contentItem)
        return window
    }

    function frameOf(window) {
        return window.contentItem.children[1]
    }

    function areaOf(window) {
        return window.contentItem.children[0]
    }

    function test_size_data() {
        return [
            { tag: "shadow margin", transparent: true, scaling: 1, margin: 10, inner: 200 },
            { tag: "border", transparent: false, scaling: 1, margin: 2, inner: 202 },
            { tag: "shadow margin at 150 %", transparent: true, scaling: 1.5, margin: 10, inner: 300 },
            { tag: "border at 150 %", transparent: false, scaling: 1.5, margin: 3, inner: 303 }
        ]
    }

    function test_size(data) {
        fakes.set("desktopFunc", "supportTransparent", data.transparent)
        fakes.set("environmentModel", "dpiScaling", data.scaling)
        var window = open()
        compare(window.width, window.realWidth + data.margin)
        compare(window.realWidth, 200 * data.scaling)
        compare(frameOf(window).width, data.inner)
        compare(window.transparentTheme, data.transparent)
        compare(window.color, data.transparent ? Qt.rgba(0, 0, 0, 0) : Qt.rgba(1, 1, 1, 1))
        compare(window.appliedRadius, data.transparent ? 8 : 0)
    }

    function test_maximisedWindowHasNoMarginAndDoesNotDrag() {
        fakes.set("desktopFunc", "supportTransparent", true)
        var window = open()
        findChild(window, "WindowButtons").toggleMaximized()
        tryCompare(window, "visibility", Window.Maximized)
        verify(!window.transparentTheme)
        tryCompare(frameOf(window), "width", window.width)
        var x = window.x
        mousePress(areaOf(window), 100, 60)
        mouseMove(areaOf(window), 150, 90, -1, Qt.LeftButton)
        mouseRelease(areaOf(window), 150, 90)
        compare(window.x, x)
    }

    function test_windowedWindowDrags() {
        var window = open({}, 100, 100)
        mousePress(areaOf(window), 100, 60)
        mouseMove(areaOf(window), 150, 90, -1, Qt.LeftButton)
        mouseRelease(areaOf(window), 150, 90)
        compare(window.x, 150)
        compare(window.y, 130)
    }

    function test_resizable_data() {
        return [ { tag: "resizable", resizable: true }, { tag: "fixed size", resizable: false } ]
    }

    // A fixed-size window shows the close button only, keeps the arrow at its border and
    // does not maximise on a double click of its title area.
    function test_resizable(data) {
        var window = open({ resizable: data.resizable })
        var buttons = findChild(window, "WindowButtons")
        compare(buttons.children[0].visible, data.resizable)
        compare(buttons.children[1].visible, data.resizable)
        verify(buttons.children[2].visible)
        mouseMove(areaOf(window), 2, 50)
        compare(areaOf(window).cursorShape, data.resizable ? Qt.SizeHorCursor : Qt.ArrowCursor)
        mouseMove(areaOf(window), 100, 60)
        mouseDoubleClickSequence(areaOf(window), 20, 12)
        wait(0)
        compare(window.visibility === Window.Maximized, data.resizable)
    }

    function test_leftBorderStopsAtTheMinimumWidth() {
        var window = open({}, 100, 100)
        var right = window.x + window.width
        mouseMove(areaOf(window), 2, 50)
        mousePress(areaOf(window), 2, 50)
        mouseMove(areaOf(window), 400, 50, -1, Qt.LeftButton)
        mouseRelease(areaOf(window), 400, 50)
        compare(window.width, window.minimumWidth)
        compare(window.x + window.width, right)
    }

    function test_bottomRightBorderResizes() {
        var window = open({}, 100, 100)
        var width = window.width
        var height = window.height
        mouseMove(areaOf(window), width - 2, height - 2)
        compare(areaOf(window).cursorShape, Qt.SizeFDiagCursor)
        mousePress(areaOf(window), width - 2, height - 2)
        mouseMove(areaOf(window), width + 38, height + 18, -1, Qt.LeftButton)
        mouseRelease(areaOf(window), width + 38, height + 18)
        // The right and bottom edges follow the pointer.
        compare(window.width, width + 38)
        compare(window.height, height + 18)
        compare(window.x, 100)
    }

    function test_largeWindowStartsAtTheTopLeft() {
        var window = open({ realWidth: 5000, realHeight: 4000 })
        compare(window.x, 0)
        compare(window.y, 0)
    }

    function test_restoredFromTheTaskbarComesBackMaximised() {
        var window = open()
        findChild(window, "WindowButtons").toggleMaximized()
        tryCompare(window, "visibility", Window.Maximized)
        var other = open()
        other.requestActivate()
        tryVerify(function() { return !window.active })
        window.showNormal()
        window.requestActivate()
        tryCompare(window, "visibility", Window.Maximized)
    }

    function test_titleButtonsShowTheHandCursor() {
        var window = open()
        var close = findChild(window, "WindowButtons").children[2]
        mouseMove(close, 5, 5)
        compare(fakes.calls("desktopFunc", "showLinkCursor").length, 1)
        mouseMove(areaOf(window), 50, 60)
        compare(fakes.calls("desktopFunc", "showNormalCursor").length, 1)
        window.destroy()
        wait(0)
        compare(fakes.calls("desktopFunc", "showNormalCursor").length, 2)
        compare(fakes.calls("desktopFunc", "showLinkCursor").length, 1)
    }

    function test_closeRule_data() {
        return [
            { tag: "secondary window", dynamic: true, name: "settingWindow", log: "close window: settingWindow" },
            { tag: "main window", dynamic: false, name: "mainWindow", tray: true, log: "hide main window" },
            { tag: "other window", dynamic: false, name: "noticeWindow", log: "hide main window" }
        ]
    }

    function test_closeRule(data) {
        fakes.setResult("messagePromptModel", "isTrayAvailable", !!data.tray)
        var closed = 0
        var window
        if (data.dynamic) {
            ui.createWindow(data.name, secondary, null)
            window = ui.dynamicWindows[data.name]
        } else {
            window = open({ name: data.name, dynamicWindowFlag: false })
        }
        window.closeFn = function() { ++closed }
        var gone = watch(window)
        mouseClick(findChild(window, "WindowButtons").children[2])
        verify(gate.seen(data.log))
        compare(closed, 1)
        verify(!window.visible)
        compare(ui.dynamicWindows[data.name], undefined)
        if (data.dynamic)
            tryVerify(function() { return gone.gone })
    }

    // Hidden with no tray icon, the main window could not be brought back.
    function test_closeMinimisesTheMainWindowWithoutTray() {
        fakes.setResult("messagePromptModel", "isTrayAvailable", false)
        var window = open({ name: "mainWindow", dynamicWindowFlag: false })
        mouseClick(findChild(window, "WindowButtons").children[2])
        verify(gate.seen("minimize main window: no system tray"))
        verify(window.visible)
        compare(window.visibility, Window.Minimized)
    }

    // An accepted choice copies the source; the dialog is released as it closes, with what
    // Qt's dialog behind it keeps (its watches on the folders it listed).
    function test_saveDialogCopiesTheSource() {
        var window = open()
        var save = window.saveDialog
        save.openFor("file:///tmp/picture.png", "file:///tmp", "picture.png", ["All files (*)"])
        tryVerify(function() { return save.visible })
        var shown = save.dialog
        shown.accept()
        var calls = fakes.calls("desktopFunc", "saveFileByUser")
        compare(calls.length, 1)
        compare(String(calls[0].args[0]), "file:///tmp/picture.png")
        compare(save.dialog, null)
        compare(save.visible, false)
    }
}
