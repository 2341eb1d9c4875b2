import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The "My Account" page of the settings window on the fake profile and login models.
ScreenTestCase {
    id: testCase
    name: "PersonalData"
    width: 300
    height: 200
    when: windowShown

    function cleanupScreen() {
        appUi.closeConfirmDialog()
        appUi.closeDynamicWindows()
        wait(0)
    }

    // The settings window opens on this page.
    function openPage(organizations) {
        fakes.set("profileModel", "nickName", "Ann")
        fakes.set("profileModel", "mobile", "13800001111")
        fakes.set("profileModel", "organizations", organizations)
        appUi.createSettingWindow()
        var window = appUi.dynamicWindows.settingWindow
        verify(window)
        var page = findNamed(window, "page")
        tryCompare(page, "status", Loader.Ready)
        waitForRendering(page.item)
        return page.item
    }

    function names(count) {
        var list = []
        for (var i = 0; i < count; ++i)
            list.push("Org " + i)
        return list
    }

    function test_rows() {
        var page = openPage(["Acme"])
        compare(findNamed(page, "nickName").text, "Ann")
        compare(findNamed(page, "phone").text, "13800001111\u3000")
        var titles = findAllNamed(page, "row0").concat(findAllNamed(page, "row2")).map(function(row) {
            return row.children[0].text
        })
        compare(titles, ["手机：", "组织："])
        // The rows follow the profile.
        fakes.set("profileModel", "mobile", "13900002222")
        compare(findNamed(page, "phone").text, "13900002222\u3000")
    }

    function test_organizationList_data() {
        return [
            { tag: "5", count: 5, rowShown: true, height: 120, bar: true, scrolls: true },
            { tag: "4", count: 4, rowShown: true, height: 128, bar: false, scrolls: true },
            { tag: "1", count: 1, rowShown: true, height: 32, bar: false, scrolls: false },
            { tag: "none", count: 0, rowShown: false }
        ]
    }

    function test_organizationList(data) {
        var page = openPage(names(data.count))
        var row = findNamed(page, "row2")
        compare(row.visible, data.rowShown)
        if (!data.rowShown) {
            compare(row.height, 0)
            return
        }
        var list = findNamed(row, "organizations")
        compare(list.count, data.count)
        compare(list.height, data.height)
        compare(list.interactive, data.scrolls)
        // The scroll bar sits on the list itself, beside its content.
        var bar = Array.prototype.filter.call(list.children, function(child) { return child.objectName === "orgScrollBar" })
        compare(bar.length, 1)
        compare(bar[0].visible, data.bar)
    }

    function test_logOut_data() {
        return [
            { tag: "accepted", accept: true },
            { tag: "declined", accept: false }
        ]
    }

    function test_logOut(data) {
        var page = openPage([])
        var settings = watch(appUi.dynamicWindows.settingWindow)
        mouseClick(findNamed(page, "logoutButton"))
        var dialog = appUi.confirmDialog
        verify(dialog)
        compare(dialog.content, "退出登录后将无法接收到新消息，确定退出登录吗？")
        verify(dialog.cancelEnabled)
        compare(fakes.calls("qrLoginModel").length, 0)
        if (data.accept)
            dialog.accept()
        else
            dialog.reject()
        wait(0)
        compare(fakes.calls("qrLoginModel", "logout").length, data.accept ? 1 : 0)
        compare(settings.gone, data.accept)
        compare(!!appUi.dynamicWindows.settingWindow, !data.accept)
    }
}
