import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0
import "qrc:/parts" as Parts
import "qrc:/library" as Library

// The common controls: their notifications, click rules, guards and default texts.
ScreenTestCase {
    id: testCase
    name: "Controls"
    developmentLog: true
    width: 600
    height: 400
    when: windowShown

    readonly property url mainWindowHost: Qt.resolvedUrl("../../support/screens/qml/ScreenTest/MainWindowHost.qml")

    // The resize handles of a ChangeSize, in its table's order.
    function handles(changeSize) {
        var found = []
        for (var i = 0; i < changeSize.children.length; ++i) {
            if (changeSize.children[i].handle !== undefined)
                found.push(changeSize.children[i])
        }
        return found
    }

    function make(qml) {
        return createTemporaryQmlObject("import QtQuick 2.11; import \"qrc:/parts\" as Parts;"
                                        + " import \"qrc:/library\" as Library; " + qml,
                                        testCase)
    }

    function test_switchFlipsAfterTheAnimation_data() {
        return [ { tag: "from on", start: true }, { tag: "from off", start: false } ]
    }

    function test_switchFlipsAfterTheAnimation(data) {
        var button = make("Parts.SwitchButton { btnstatus: " + data.start + " }")
        mouseClick(button)
        compare(button.btnstatus, data.start)
        tryCompare(button, "btnstatus", !data.start, waitBound)
        var knob = button.children[0]
        tryCompare(knob, "x", data.start ? 2 : button.width - knob.width - 2, waitBound)
    }

    function test_normalButtonClicks_data() {
        return [
            { tag: "plain", loading: false, disabled: false, calls: 2 },
            { tag: "into loading", loading: true, disabled: false, calls: 1 },
            { tag: "disabled", loading: false, disabled: true, calls: 0 }
        ]
    }

    // clickIntoLoading lets one click through and blocks the rest until loading ends.
    function test_normalButtonClicks(data) {
        var clicks = []
        var button = make("Parts.NormalButton { btnSendType: 3; btnPosition: 'l' }")
        button.clickIntoLoading = data.loading
        button.btnDisabled = data.disabled
        button.btnClickFn = function(sendType, position) { clicks.push([sendType, position]) }
        mouseClick(button)
        mouseClick(button)
        compare(clicks.length, data.calls)
        if (data.calls)
            compare(clicks[0], [3, "l"])
        compare(button.loadingStatus, data.loading)
        if (!data.loading)
            return
        button.loadingStatus = false
        mouseClick(button)
        compare(clicks.length, 2)
    }

    function test_normalButtonDefaultLogsClicked() {
        var button = make("Parts.NormalButton { }")
        mouseClick(button)
        verify(gate.seen("clicked"))
        compare(button.opacity, 1)
        button.btnDisabled = true
        compare(button.opacity, 0.6)
    }

    // A disabled gradient button only looks disabled: the click still counts.
    function test_gradientButtonClicksWhenDisabled_data() {
        return [ { tag: "enabled", disabled: false }, { tag: "disabled", disabled: true } ]
    }

    function test_gradientButtonClicksWhenDisabled(data) {
        var clicks = 0
        var button = make("Parts.GradientButton { grHasborder: true }")
        button.grDisabled = data.disabled
        button.grClickFn = function() { ++clicks }
        mouseClick(button)
        compare(clicks, 1)
        compare(button.opacity, data.disabled ? 0.6 : 1)
    }

    function test_comboBox_data() {
        return [
            { tag: "match", active: "b", index: 1 },
            { tag: "no match", active: "z", index: -1 }
        ]
    }

    // No callback at creation; a later choice calls back with its index and text.
    function test_comboBox(data) {
        var calls = []
        var box = make("Parts.CustomComboBox { modeldata: ['a', 'b', 'c'] }")
        box.changedfn = function(index, text) { calls.push([index, text]) }
        box.activeitem = data.active
        compare(box.currentIndex, data.index)
        compare(box.selectedindex(data.active, box.modeldata), data.index < 0 ? undefined : data.index)
        compare(calls.length, data.index === 1 ? 1 : 0)
        calls = []
        box.currentIndex = 2
        compare(calls, [[2, "c"]])
    }

    function test_comboBoxCreatedWithAMatchDoesNotCallBack() {
        var calls = 0
        var box = createTemporaryQmlObject("import QtQuick 2.11; import \"qrc:/parts\" as Parts;"
            + " Parts.CustomComboBox { modeldata: ['x', 'y']; activeitem: 'y';"
            + " changedfn: function() { ++calls }; property int calls: 0 }", testCase)
        compare(box.currentIndex, 1)
        compare(box.calls, 0)
        compare(box.renderstatus, 1)
    }

    function test_checkboxAndRadioCallBackAfterCreation() {
        var checks = []
        var box = createTemporaryQmlObject("import QtQuick 2.11; import \"qrc:/parts\" as Parts;"
            + " Parts.CustomCheckbox { checkstatus: true; itemsign: 'box';"
            + " changedfn: function(sign, checked, ui) { calls.push([sign, checked, !!ui]) };"
            + " property var calls: [] }", testCase)
        compare(box.calls.length, 0)
        verify(box.checked)
        mouseClick(box, 5, box.height / 2)
        compare(box.calls, [["box", false, true]])

        var radio = createTemporaryQmlObject("import QtQuick 2.11; import \"qrc:/parts\" as Parts;"
            + " Parts.CustomRadioButton { checkstatus: true; itemsign: 7;"
            + " changedfn: function(sign, ui) { calls.push(sign) }; property var calls: [] }", testCase)
        compare(radio.calls.length, 0)
        radio.checked = false
        radio.checked = true
        compare(radio.calls, [7])
    }

    function test_passwordFieldSwallowsPaste_data() {
        return [
            { tag: "password", password: true, pasted: "" },
            { tag: "plain", password: false, pasted: "secret" }
        ]
    }

    function test_passwordFieldSwallowsPaste(data) {
        var copy = createTemporaryQmlObject("import QtQuick 2.11; TextInput { text: 'secret' }", testCase)
        copy.selectAll()
        copy.copy()
        var input = make("Parts.NormalFormInput { y: 50 }")
        input.isPassward = data.password
        var field = input.children[1]
        field.forceActiveFocus()
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(input.inputText, data.pasted)
        keyClick(Qt.Key_A)
        compare(input.inputText, data.pasted + "a")
    }

    function test_formInputShowsItsError() {
        var input = make("Parts.NormalFormInput { }")
        var errorLine = input.children[2]
        verify(!errorLine.visible)
        input.errorMsg = "wrong"
        verify(errorLine.visible)
        input.available = false
        verify(input.children[1].readOnly)
    }

    function test_dragKeepsTheMainWindowOnTheDesktop_data() {
        return [
            { tag: "far left", dx: -5000, dy: 0, x: function(w) { return -w.width + 100 } },
            { tag: "far right", dx: 5000, dy: 0, x: function(w) { return Screen.desktopAvailableWidth - 100 } },
            { tag: "far up", dx: 0, dy: -5000, y: function(w) { return -w.height + 100 } },
            { tag: "far down", dx: 0, dy: 5000, y: function(w) { return Screen.desktopAvailableHeight - 100 } }
        ]
    }

    function test_dragKeepsTheMainWindowOnTheDesktop(data) {
        var host = createTemporaryObject(hostComponent, testCase,
                                         { source: "qrc:/parts/DragWindow.qml",
                                           properties: { width: 400, height: 300 } })
        waitForRendering(host.contentItem)
        var area = host.item
        host.x = 300
        host.y = 200
        host.crumb = 4
        mousePress(area, 50, 50)
        compare(host.crumb, 0)
        mouseMove(area, 50 + data.dx, 50 + data.dy)
        mouseRelease(area, 50 + data.dx, 50 + data.dy)
        compare(host.x, data.x ? data.x(host) : 300)
        compare(host.y, data.y ? data.y(host) : 200)
    }

    function test_doubleClickTogglesOnceAndDoesNotMove() {
        var host = createTemporaryObject(hostComponent, testCase,
                                         { source: "qrc:/parts/DragWindow.qml",
                                           properties: { width: 400, height: 300 } })
        var toggled = 0
        var area = host.item
        area.maximizeToggled.connect(function() { ++toggled })
        host.x = 300
        mousePress(area, 50, 50)
        mouseRelease(area, 50, 50)
        mouseDoubleClick(area, 50, 50)
        mouseMove(area, 80, 50, -1, Qt.LeftButton)
        mouseRelease(area, 80, 50)
        compare(toggled, 1)
        compare(host.x, 300)
        mousePress(area, 50, 50)
        mouseMove(area, 80, 50, -1, Qt.LeftButton)
        mouseRelease(area, 80, 50)
        compare(host.x, 330)
    }

    function test_changeSizeTopRightCornerIsInert() {
        var host = createTemporaryObject(hostComponent, testCase,
                                         { source: "qrc:/parts/ChangeSize.qml" })
        tryVerify(function() { return host.item.width === host.width })
        var width = host.width
        var corner = handles(host.item)[2]
        verify(!corner.enabled)
        var right = handles(host.item)[3]
        mousePress(right, 2, 20)
        mouseMove(right, 42, 20)
        mouseRelease(right, 42, 20)
        compare(host.width, width + 40)
    }

    function test_rightKeyMenuItemsCallTheirOperation() {
        var done = []
        var menu = Qt.createComponent("qrc:/parts/RightKeyMenu.qml").createObject(testCase, {
            rightkeymodel: [
                { title: "Copy", shortcut: "", icon: "", status: true, operation: function() { done.push("copy") } },
                { title: "Delete", shortcut: "", icon: "", status: true, operation: function() { done.push("delete") } }
            ]})
        compare(menu.items.length, 2)
        compare(menu.items[1].text, "Delete")
        menu.items[1].trigger()
        menu.items[0].trigger()
        compare(done, ["delete", "copy"])
        menu.destroy()
    }

    function test_defaultTextsAreTranslated_data() {
        return [
            { tag: "button", qml: "Parts.NormalButton { }", property: "btnText", text: "按钮" },
            { tag: "gradient button", qml: "Parts.GradientButton { }", property: "grText", text: "按钮" },
            { tag: "form input", qml: "Parts.NormalFormInput { }", property: "title", text: "账号" },
            { tag: "combo box", qml: "Parts.CustomComboBox { }", property: "activeitem", text: "简体中文" }
        ]
    }

    function test_defaultTextsAreTranslated(data) {
        compare(make(data.qml)[data.property], data.text)
    }

    function test_loadingIsVisibleOnlyWhileRunning() {
        var loading = make("Parts.Loading { whiteIcon: true }")
        verify(loading.visible)
        loading.running = false
        verify(!loading.visible)
    }

    // A click on the area while its popup is open closes the popup and does not reopen it.
    // The popup closes on the release: one closing on the press is gone before the area
    // sees the press.
    function test_popupMouseAreaDoesNotReopen() {
        var opened = 0
        var popup = createTemporaryQmlObject("import QtQuick.Controls 2.4; Popup { x: 300; y: 300;"
            + " width: 50; height: 50; closePolicy: Popup.CloseOnEscape | Popup.CloseOnReleaseOutside }",
            testCase)
        var area = make("Library.PopupMouseArea { width: 100; height: 100 }")
        area.target = popup
        area.openClicked.connect(function() { ++opened; popup.open() })
        mouseClick(area)
        compare(opened, 1)
        tryVerify(function() { return popup.opened })
        mouseClick(area)
        tryVerify(function() { return !popup.visible })
        compare(opened, 1)
        mouseClick(area)
        compare(opened, 2)
    }

    function test_toolTipShowsItsText() {
        var tip = make("Library.ToolTip { tip: 'hint' }")
        tip.open()
        compare(tip.tip, "hint")
        compare(tip.timeout, 5000)
    }

    Component {
        id: hostComponent
        MainWindowHost { }
    }
}
