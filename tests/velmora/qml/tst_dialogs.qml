import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The confirmation dialog as appUi opens it, and the toast.
ScreenTestCase {
    id: testCase
    name: "Dialogs"
    width: 800
    height: 600
    when: windowShown

    property var ui

    function initScreen() {
        ui = createAppUi()
    }

    function cleanupScreen() {
        ui.closeConfirmDialog()
        ui.destroy()
    }

    function openDialog(properties) {
        activate()
        var dialog = ui.createConfirmDialog(testCase.Window.window, properties)
        tryVerify(function() { return dialog.opened })
        return dialog
    }

    function test_height_data() {
        var text = ""
        for (var i = 0; i < 40; ++i)
            text += "A long message that wraps over many lines. "
        return [
            { tag: "short message", content: "Saved.", taller: false },
            { tag: "long message", content: text, taller: true }
        ]
    }

    function test_height(data) {
        var dialog = openDialog({ title: "Notice", content: data.content })
        compare(dialog.width, 360)
        var message = dialog.contentItem.children[0]
        if (data.taller) {
            verify(dialog.height > 240)
            compare(dialog.height, 56 + 64 + 56 + message.height)
        } else {
            compare(dialog.height, 240)
        }
        compare(dialog.x, (testCase.width - dialog.width) / 2)
    }

    function test_customWidthAndTitle() {
        var dialog = openDialog({ customWidth: 420, customTitle: "Custom" })
        compare(dialog.width, 420)
        compare(dialog.title, "Custom")
        var plain = openDialog({})
        compare(plain.title, "提示")
        compare(plain.cancelLabel, "取消")
    }

    function test_keys_data() {
        return [
            { tag: "no cancel, Escape", cancel: false, key: Qt.Key_Escape, open: true, label: "知道了" },
            { tag: "cancel, Escape", cancel: true, key: Qt.Key_Escape, open: false, rejected: 1, label: "确定" },
            { tag: "no cancel, Return", cancel: false, key: Qt.Key_Return, open: false, accepted: 1, label: "知道了" },
            { tag: "cancel, Enter", cancel: true, key: Qt.Key_Enter, open: false, accepted: 1, label: "确定" }
        ]
    }

    // Without a cancel button the dialog reads "知道了" ("OK") and ignores Escape.
    function test_keys(data) {
        var dialog = openDialog({ content: "x", cancelEnabled: data.cancel })
        var accepted = 0
        var rejected = 0
        dialog.accepted.connect(function() { ++accepted })
        dialog.rejected.connect(function() { ++rejected })
        compare(dialog.okLabel, data.label)
        compare(dialog.contentItem.children[1].children[0].visible, data.cancel)
        var gone = watch(dialog)
        keyClick(data.key)
        if (data.open) {
            wait(50)
            verify(dialog.visible)
        } else {
            tryVerify(function() { return gone.gone })
        }
        compare(accepted, data.accepted || 0)
        compare(rejected, data.rejected || 0)
    }

    function test_buttons_data() {
        return [ { tag: "confirm", button: 1, accepted: 1, rejected: 0 },
                 { tag: "cancel", button: 0, accepted: 0, rejected: 1 } ]
    }

    function test_buttons(data) {
        var dialog = openDialog({ content: "x", cancelEnabled: true })
        var counts = { accepted: 0, rejected: 0 }
        dialog.accepted.connect(function() { ++counts.accepted })
        dialog.rejected.connect(function() { ++counts.rejected })
        var gone = watch(dialog)
        mouseClick(dialog.contentItem.children[1].children[data.button])
        compare(counts.accepted, data.accepted)
        compare(counts.rejected, data.rejected)
        compare(ui.confirmDialog, undefined)
        tryVerify(function() { return gone.gone })
    }

    function test_dragStopsInsideTheWindow_data() {
        return [
            { tag: "left", dx: -2000, dy: 0, x: function(d) { return 1 } },
            { tag: "right", dx: 2000, dy: 0, x: function(d) { return testCase.width - d.width - 1 } },
            { tag: "up", dx: 0, dy: -2000, y: function(d) { return 1 } },
            { tag: "down", dx: 0, dy: 2000, y: function(d) { return testCase.height - d.height - 1 } }
        ]
    }

    function test_dragStopsInsideTheWindow(data) {
        var dialog = openDialog({ content: "x" })
        var x = dialog.x
        var y = dialog.y
        var plate = dialog.background
        mousePress(plate, 20, 20)
        mouseMove(plate, 20 + data.dx, 20 + data.dy, -1, Qt.LeftButton)
        mouseRelease(plate, 20 + data.dx, 20 + data.dy)
        compare(dialog.x, data.x ? data.x(dialog) : x)
        compare(dialog.y, data.y ? data.y(dialog) : y)
    }

    function test_toastCallsBackOnceGone() {
        var called = []
        var target = createTemporaryQmlObject("import QtQuick 2.11; Item { x: 100; y: 50; width: 200; height: 100 }",
                                              testCase)
        var toast = Qt.createComponent("qrc:/CommonToast.qml").createObject(testCase, {
            toastTxt: "Copied", time: 50, toastTarget: target,
            callbackFn: function() { called.push(true) } })
        var gone = watch(toast)
        compare(toast.width, 150 + 30)
        compare(toast.x + toast.width / 2, 200)
        compare(toast.y + toast.height / 2, 100)
        compare(called.length, 0)
        tryCompare(called, "length", 1)
        tryVerify(function() { return gone.gone })
    }
}
