import QtQuick 2.11
import QtTest 1.2
import ScreenTest 1.0
import "qrc:/parts" as Parts

// The settings menu, the settings window with its general and shortcut pages, the about
// window and the DPI test window, on the fake setting, update and environment models.
ScreenTestCase {
    id: testCase
    name: "Settings"
    developmentLog: true
    width: 300
    height: 200
    when: windowShown

    readonly property int ctrlShift: Qt.ControlModifier | Qt.ShiftModifier

    function initTestCase() {
        // The login window of the test case's appUi would answer the update signals too.
        appUi.dynamicComponents.loginWindow.destroy()
        appUi.dynamicComponents.loginWindow = undefined
    }

    function cleanupScreen() {
        appUi.closeConfirmDialog()
        appUi.closeDynamicWindows()
        appUi.dynamicComponents.newVersionWindow = undefined
        wait(0)
    }

    function openWindow(name, create) {
        create()
        var window = appUi.dynamicWindows[name]
        verify(window, name)
        waitForRendering(window.contentItem)
        return window
    }

    function openSettings() {
        return openWindow("settingWindow", appUi.createSettingWindow)
    }

    function openAbout() {
        return openWindow("aboutWindow", appUi.createAboutWindow)
    }

    function showPage(window, type) {
        mouseClick(findNamed(window, "entry" + type))
        var page = findNamed(window, "page")
        tryCompare(page, "status", Loader.Ready)
        waitForRendering(page.item)
        return page.item
    }

    function test_settingWindowPages() {
        var window = openSettings()
        compare(window.realWidth, 512)
        compare(window.realHeight, 416)
        compare(window.resizable, false)
        compare(window.title, "设置")
        var names = [1, 2, 3, 4].map(function(type) { return findNamed(window, "entry" + type).text })
        compare(names, ["个人资料", "通用", "消息通知", "快捷键"])
        var page = findNamed(window, "page")
        compare(String(page.source), "qrc:/PersonalData.qml")
        compare(findNamed(window, "entry1").color, "#fa8c16")
        compare(findNamed(window, "entry2").color, "#212121")

        var pages = [[2, "CommonSetting"], [3, "MessageNotice"], [4, "ShortcutKey"], [2, "CommonSetting"]]
        for (var i = 0; i < pages.length; ++i) {
            showPage(window, pages[i][0])
            compare(window.activeset, pages[i][0])
            compare(String(page.source), "qrc:/" + pages[i][1] + ".qml")
            compare(findNamed(window, "entry" + pages[i][0]).color, "#fa8c16")
            compare(findNamed(window, "entry1").color, "#212121")
        }
        // The general page checks the start-up link each time it is loaded.
        compare(fakes.calls("settingModel", "checkAutoStart").length, 2)
    }

    function test_loginBoxes_data() {
        return [
            { tag: "auto start", index: 0, property: "start", text: "开机自动启动" },
            { tag: "quit on close", index: 1, property: "quit", text: "关闭主面板时，退出程序" }
        ]
    }

    function test_loginBoxes(data) {
        fakes.set("settingModel", data.property, false)
        var page = showPage(openSettings(), 2)
        var box = findNamed(page, "loginBox" + data.index)
        compare(box.txt, data.text)
        verify(!box.checked)
        mouseClick(box)
        compare(fakes.value("settingModel", data.property), true)
        verify(gate.seen("changed item index is " + data.index + ";value istrue"))
        mouseClick(box)
        compare(fakes.value("settingModel", data.property), false)
        compare(fakes.calls("settingModel", "checkAutoStart").length, 1)
    }

    function test_identityRadios() {
        var page = showPage(openSettings(), 2)
        var userId = findNamed(page, "userIdRadio")
        var penName = findNamed(page, "penNameRadio")
        verify(userId.checked)
        verify(!penName.checked)
        mouseClick(penName)
        compare(fakes.value("settingModel", "penNameVisible"), true)
        verify(gate.seen("this radio group selected is 1"))
        mouseClick(userId)
        compare(fakes.value("settingModel", "penNameVisible"), false)
        verify(userId.checked)
        // The buttons follow the stored value.
        fakes.set("settingModel", "penNameVisible", true)
        verify(penName.checked)
        verify(!userId.checked)
    }

    function test_identityHiddenWithoutPublicMessages() {
        fakes.set("productFunc", "featurePubPrivSupport", false)
        var page = showPage(openSettings(), 2)
        verify(!findNamed(page, "identityRow").visible)
        verify(!findNamed(page, "idDisplayTitle").visible)
        verify(!findNamed(page, "publicHint").visible)
        verify(findNamed(page, "loginBox0").visible)
    }

    function test_shortcutRadios() {
        var page = showPage(openSettings(), 4)
        compare(findNamed(page, "shortcutBox0").children[0].text, "Enter")
        compare(findNamed(page, "shortcutBox1").children[0].text, "Ctrl+Enter")
        // The first box lies over the choice; a click still reaches the buttons below.
        mouseClick(findNamed(page, "sendKey1"))
        compare(fakes.value("settingModel", "sendShortcut"), "Ctrl+Enter")
        mouseClick(findNamed(page, "sendKey0"))
        compare(fakes.value("settingModel", "sendShortcut"), "Enter")
    }

    function test_settingMenu_data() {
        return [
            { tag: "Setting", row: 0, window: "settingWindow" },
            { tag: "About", row: 1, window: "aboutWindow" }
        ]
    }

    function test_settingMenu(data) {
        var menu = createTemporaryObject(settingMenu, testCase)
        menu.open()
        tryCompare(menu, "opened", true)
        var row = findNamed(menu.contentItem, "menuRow" + data.row)
        verify(!findAllNamed(menu.contentItem, "newDot").some(function(item) { return item.visible }))
        fakes.set("updateModel", "hasNew", true)
        var shown = findAllNamed(menu.contentItem, "newDot").filter(function(item) { return item.visible })
        compare(shown.length, 1)
        compare(shown[0].parent.objectName, "menuRow1")
        mouseClick(row)
        verify(!menu.visible)
        verify(appUi.dynamicWindows[data.window])
    }

    function test_versionCheck_data() {
        return [
            { tag: "not started here", clicked: false, hasNew: true, forced: false, closes: false },
            { tag: "optional version", clicked: true, hasNew: true, forced: false, closes: true, opens: true },
            { tag: "forced version", clicked: true, hasNew: true, forced: true, closes: true, opens: false },
            { tag: "no new version", clicked: true, hasNew: false, forced: false, closes: false, latest: true }
        ]
    }

    function test_versionCheck(data) {
        appUi.dynamicComponents.newVersionWindow = newVersionStandIn
        // Set first: the property notifies through versionChecked.
        fakes.set("updateModel", "forceUpgrade", data.forced)
        var window = openAbout()
        var button = findNamed(window, "checkVersionButton")
        compare(button.btnText, "版本更新")
        if (data.clicked) {
            mouseClick(button)
            compare(fakes.calls("updateModel", "checkVersion").length, 1)
        }
        fakes.emitSignal("updateModel", "versionChecked", [data.hasNew])
        verify(gate.seen("Version checked: " + data.hasNew))
        compare(!appUi.dynamicWindows.aboutWindow, data.closes)
        var opened = appUi.dynamicWindows.newVersionWindow
        compare(!!opened, !!data.opens)
        if (data.opens)
            compare(opened.forceUpgrade, false)
        compare(!!appUi.confirmDialog, !!data.latest)
        if (data.latest)
            compare(appUi.confirmDialog.content, "已是最新版本！")
        if (!data.clicked)
            compare(window.activeCheck, false)
    }

    function test_aboutWindow() {
        fakes.setResult("qrLoginModel", "versionDetail", "<p>1.5.3</p>")
        var window = openAbout()
        compare(window.realWidth, 512)
        compare(window.title, "关于")
        compare(findNamed(window, "version").text, "哈布鲁克维尔莫拉 1.5.3")
        compare(findNamed(window, "versionDate").text, "2021/09/22")
        verify(!findNamed(window, "newBadge").visible)
        fakes.set("updateModel", "hasNew", true)
        verify(findNamed(window, "newBadge").visible)
        mouseClick(findNamed(window, "copyright"))
        compare(fakes.calls("settingModel", "thirdpartCopyRight").length, 1)

        activate(window)
        keyClick(Qt.Key_L, ctrlShift)
        keyClick(Qt.Key_D, ctrlShift)
        keyClick(Qt.Key_D, Qt.ControlModifier)
        compare(fakes.calls("qrLoginModel", "enterLogPath").length, 1)
        compare(fakes.calls("qrLoginModel", "enterDataPath").length, 1)
        keyClick(Qt.Key_V, ctrlShift)
        compare(appUi.confirmDialog.title, "版本信息")
        compare(appUi.confirmDialog.content, "<p>1.5.3</p>")
        appUi.confirmDialog.accept()
        verify(findNamed(window, "keyItem").activeFocus)
    }

    function test_logUpload_data() {
        return [
            { tag: "accepted, success", accept: true, result: true, text: "日志上传成功" },
            { tag: "accepted, failure", accept: true, result: false, text: "日志上传失败" },
            { tag: "declined", accept: false }
        ]
    }

    function test_logUpload(data) {
        var window = openAbout()
        var button = findNamed(window, "logUploadButton")
        compare(button.btnText, "上传产品日志")
        mouseClick(button)
        var dialog = appUi.confirmDialog
        compare(dialog.title, "上传产品日志")
        compare(dialog.content, "产品日志可帮助工程师快速了解您使用上的问题，确定上传吗？")
        verify(dialog.cancelEnabled)
        if (data.accept)
            dialog.accept()
        else
            dialog.reject()
        verify(findNamed(window, "keyItem").activeFocus)
        compare(fakes.calls("settingModel", "uploadLog").length, data.accept ? 1 : 0)
        if (!data.accept)
            return
        fakes.set("settingModel", "logUploading", true)
        compare(button.btnText, "日志上传中")
        verify(button.btnDisabled)
        mouseClick(button)
        verify(!appUi.confirmDialog)
        fakes.set("settingModel", "logUploading", false)
        fakes.emitSignal("settingModel", "logUploadingFinished", [data.result])
        compare(appUi.confirmDialog.content, data.text)
        verify(!button.btnDisabled)
    }

    function test_dpiWindow_data() {
        return [
            { tag: "96", dpi: 96, shown: "100%" },
            { tag: "110 is off the list", dpi: 110, shown: "100%" },
            { tag: "144", dpi: 144, shown: "150%" },
            { tag: "192", dpi: 192, shown: "200%" }
        ]
    }

    function test_dpiWindow(data) {
        fakes.set("environmentModel", "dpi", data.dpi)
        var window = openWindow("highDpiTestWindow", function() {
            appUi.createWindow("highDpiTestWindow", "HighDpiTestWindow.qml", null, {})
        })
        compare(window.realWidth, 200)
        var box = findNamed(window, "dpiBox")
        compare(box.displayText, data.shown)
        box.currentIndex = 3
        mouseClick(findNamed(window, "setButton"))
        compare(fakes.calls("environmentModel", "simulateDpi")[0].args, [168])
        verify(!appUi.dynamicWindows.highDpiTestWindow)
    }

    Component {
        id: settingMenu
        Parts.SettingMenu { }
    }

    Component {
        id: newVersionStandIn
        SecondaryWindow {
            property bool forceUpgrade: false
        }
    }
}
