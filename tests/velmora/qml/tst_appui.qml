import QtQuick 2.11
import QtTest 1.2
import ScreenTest 1.0

// appUi of main.qml: scaling, logging, the named secondary windows and the one
// confirmation dialog. Each test works on an appUi of its own.
ScreenTestCase {
    id: testCase
    name: "AppUi"
    developmentLog: true
    when: windowShown

    readonly property url secondary: Qt.resolvedUrl("../../support/screens/qml/ScreenTest/SecondaryWindow.qml")
    readonly property url broken: Qt.resolvedUrl("BrokenWindow.qml")
    property var ui

    function initScreen() {
        ui = createAppUi()
    }

    function cleanupScreen() {
        ui.closeDynamicWindows()
        ui.closeConfirmDialog()
        ui.destroy()
    }

    function test_dpiScaling_data() {
        return [
            { tag: "half rounds up", scaling: 1.0, size: 0.5, scaled: 1 },
            { tag: "negative half rounds up", scaling: 1.0, size: -0.5, scaled: 0 },
            { tag: "150 %", scaling: 1.5, size: 16, scaled: 24 },
            { tag: "150 % of an odd size", scaling: 1.5, size: 3, scaled: 5 },
            { tag: "125 %", scaling: 1.25, size: 13, scaled: 16 }
        ]
    }

    function test_dpiScaling(data) {
        fakes.set("environmentModel", "dpiScaling", data.scaling)
        compare(ui.dpiScaling(data.size), data.scaled)
    }

    function test_log_data() {
        return [
            { tag: "release build", category: "publish", logged: false },
            { tag: "development build", category: "dev", logged: true },
            { tag: "test build", category: "test", logged: true }
        ]
    }

    function test_log(data) {
        fakes.set("environmentModel", "logcategory", data.category)
        ui.log("screen log line", 7)
        compare(gate.seen("screen log line 7"), data.logged)
        gate.expect("screen warning line")
        ui.warn("screen warning line", 8)
        verify(gate.seen("screen warning line 8"))
    }

    function test_getAbsolutePosition() {
        var outer = createTemporaryQmlObject("import QtQuick 2.11; Item { x: 10; y: 20;"
                                             + " Item { x: 3; y: 4; Item { x: 100; y: 200 } } }", testCase)
        var inner = outer.children[0].children[0]
        var position = ui.getAbsolutePosition(inner)
        // The test case itself sits at 0, 0 in its window.
        compare(position.x, 113)
        compare(position.y, 224)
        compare(ui.getAbsolutePosition(null).x, 0)
        compare(ui.getAbsolutePosition(undefined).y, 0)
    }

    function test_createWindowShowsANamedWindow() {
        ui.createWindow("first", secondary, null, { label: "one" })
        var window = ui.dynamicWindows.first
        verify(window)
        compare(window.name, "first")
        compare(window.label, "one")
        verify(window.visible)
        verify(ui.dynamicComponents.first)
    }

    function test_createWindowReplacesAnOpenWindow() {
        ui.createWindow("media", secondary, null, { label: "old" })
        var old = watch(ui.dynamicWindows.media)
        ui.createWindow("media", secondary, null, { label: "new" })
        compare(ui.dynamicWindows.media.label, "new")
        tryVerify(function() { return old.gone })
    }

    function test_createWindowIgnoresEmptyNames() {
        ui.createWindow("", secondary)
        ui.createWindow("nothing", "")
        compare(Object.keys(ui.dynamicWindows).length, 0)
    }

    function test_brokenWindowFileWarns() {
        gate.expect("Fail to create window component: ")
        ui.createWindow("broken", broken)
        verify(gate.seen("Fail to create window component: "))
        verify(!ui.dynamicWindows.broken)
    }

    function test_closeDynamicWindows_data() {
        return [
            { tag: "parent first", childFirst: false },
            { tag: "child first", childFirst: true }
        ]
    }

    // Every secondary window closes, also one whose parent is another secondary window,
    // whichever of the two comes first.
    function test_closeDynamicWindows(data) {
        if (data.childFirst)
            ui.dynamicWindows.inner = undefined
        ui.createWindow("outer", secondary, null)
        ui.createWindow("inner", secondary, ui.dynamicWindows.outer)
        var outer = watch(ui.dynamicWindows.outer)
        var inner = watch(ui.dynamicWindows.inner)
        compare(Object.keys(ui.dynamicWindows)[0], data.childFirst ? "inner" : "outer")
        ui.closeDynamicWindows()
        compare(ui.dynamicWindows.outer, undefined)
        compare(ui.dynamicWindows.inner, undefined)
        verify(gate.seen("log out close dynamic windows name: outer"))
        verify(gate.seen("log out close dynamic windows name: inner"))
        tryVerify(function() { return outer.gone && inner.gone })
    }

    function test_closeDynamicWindowsByName() {
        ui.createWindow("kept", secondary, null)
        ui.createWindow("closed", secondary, null)
        ui.closeDynamicWindows("closed")
        ui.closeDynamicWindows("never opened")
        compare(ui.dynamicWindows.closed, undefined)
        verify(ui.dynamicWindows.kept.visible)
    }

    function test_secondConfirmDialogReplacesTheFirst() {
        ui.createWindow("owner", secondary, null)
        var owner = ui.dynamicWindows.owner
        var first = watch(ui.createConfirmDialog(owner, { title: "first", content: "one" }))
        verify(first.target.visible)
        var second = ui.createConfirmDialog(owner, { title: "second", content: "two" })
        verify(gate.seen("Close confirm dialog before open another one"))
        compare(ui.confirmDialog, second)
        verify(second.visible)
        tryVerify(function() { return first.gone })
    }

    function test_confirmDialogClosesWithItsParent() {
        ui.createWindow("owner", secondary, null)
        var dialog = watch(ui.createConfirmDialog(ui.dynamicWindows.owner, { content: "x" }))
        ui.dynamicWindows.owner.close()
        verify(gate.seen("Close confirm dialog because parent window is closing"))
        compare(ui.confirmDialog, undefined)
        tryVerify(function() { return dialog.gone })
    }

    // A window that had a dialog earlier does not close the dialog of another window.
    function test_confirmDialogOfAnotherWindowStays() {
        ui.createWindow("a", secondary, null)
        ui.createWindow("b", secondary, null)
        ui.createConfirmDialog(ui.dynamicWindows.a, { content: "on a" })
        ui.closeConfirmDialog()
        var onB = ui.createConfirmDialog(ui.dynamicWindows.b, { content: "on b" })
        ui.dynamicWindows.a.close()
        compare(ui.confirmDialog, onB)
        verify(onB.visible)
    }

    function test_closedConfirmDialogGivesFocusBack() {
        ui.createWindow("owner", secondary, null)
        var field = createTemporaryQmlObject("import QtQuick 2.11; TextInput { }",
                                             ui.dynamicWindows.owner.contentItem)
        ui.createConfirmDialog(ui.dynamicWindows.owner, { content: "x", keyWrap: field })
        verify(!field.focus)
        ui.closeConfirmDialog()
        verify(gate.seen("Close confirm dialog"))
        verify(field.focus)
    }
}
