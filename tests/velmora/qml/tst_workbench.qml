import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The workbench panel in a main-window host on the fake workbench and authorisation models:
// the blank page, frequent and all apps, enterprises, categories, the authorisation tab and
// the search field.
ScreenTestCase {
    id: testCase
    name: "WorkBenchPanel"
    width: 300
    height: 200
    when: windowShown

    function cleanupScreen() {
        wait(0)
    }

    function frequent(count) {
        fakes.setResult("workBenchModel", "frequentAppCount", count)
        fakes.setResult("workBenchModel", "frequentAppName", function(i) { return "Frequent " + i })
        fakes.setResult("workBenchModel", "frequentAppIcon", function(i) { return "" })
        fakes.setResult("workBenchModel", "frequentAppId", function(i) { return "f" + i })
    }

    function enterprises(count) {
        var info = {}
        for (var i = 0; i < count; ++i)
            info[String(100 + i)] = "Enterprise " + i
        return info
    }

    // The panel with those apps (rows of workBenchModel) and enterprises.
    function openPanel(apps, enterpriseCount) {
        fakes.set("workBenchModel", "enterpriseInfo", enterprises(enterpriseCount === undefined ? 1 : enterpriseCount))
        fakes.setRows("workBenchModel", apps || [])
        fakes.set("workBenchModel", "appCount", (apps || []).length)
        var host = createTemporaryObject(mainHost, testCase, {
            source: "qrc:/WorkBenchPanel.qml", width: 840, height: 640,
            properties: { width: 840, height: 640 }
        })
        var panel = host.item
        tryCompare(panel.contentPanelWrap, "status", Loader.Ready)

        return host
    }

    function apps(count) {
        var rows = []
        for (var i = 0; i < count; ++i)
            rows.push({ id: "a" + i, name: "App " + i, icon: "" })
        return rows
    }

    function content(panel) {
        return panel.contentPanelWrap.item
    }

    function lastArgs(fake, method) {
        var found = fakes.calls(fake, method)
        verify(found.length > 0, method)
        return found[found.length - 1].args
    }

    function test_blankPage() {
        var panel = openPanel([]).item
        var blank = findNamed(content(panel), "blankPanel")
        verify(blank.visible)
        compare(findNamed(blank, "blankText").text, "还没有添加任何工作台项目")
        compare(findNamed(content(panel), "appListWrap").visible, false)
    }

    function test_frequentApps_data() {
        return [
            { tag: "six", count: 6, top: 4, bottom: 2, bottomHeight: 80 },
            { tag: "three", count: 3, top: 3, bottom: 0, bottomHeight: 0 },
            { tag: "nine", count: 9, top: 4, bottom: 5, bottomHeight: 160 }
        ]
    }

    function test_frequentApps(data) {
        frequent(data.count)
        var panel = openPanel(apps(2)).item
        var list = content(panel)
        var top = findNamed(list, "usualAppTop")
        var bottom = findNamed(list, "usualAppBottom")
        compare(findAllNamed(top, "usualApp").length, data.top)
        compare(findAllNamed(bottom, "usualApp").length, data.bottom)
        // Positions come with the next polish of the layouts.
        tryCompare(bottom, "height", data.bottomHeight)
        tryCompare(top, "x", 384)
        // Beside the picture: two per row.
        if (data.top > 2) {
            var cards = findAllNamed(top, "usualApp")
            tryCompare(cards[2], "y", 80)
            tryCompare(cards[1], "x", 192)
        }
        // Each card opens its app, frequent or not.
        var all = findAllNamed(top, "usualApp").concat(findAllNamed(bottom, "usualApp"))
        mouseClick(findNamed(all[all.length - 1], "card"))
        compare(lastArgs("workBenchModel", "openWorkBenchApp"), ["f" + (data.count - 1)])
        mouseClick(findNamed(findAllNamed(findNamed(list, "allAppList"), "app")[1], "card"))
        compare(lastArgs("workBenchModel", "openWorkBenchApp"), ["a1"])
    }

    function test_frequentAppsReloadOnTheSignal() {
        frequent(1)
        var panel = openPanel(apps(1)).item
        compare(findAllNamed(content(panel), "usualApp").length, 1)
        frequent(5)
        fakes.emitSignal("workBenchModel", "loadFrequentApp")
        compare(findAllNamed(findNamed(content(panel), "usualAppBottom"), "usualApp").length, 1)
    }

    function test_enterprises_data() {
        return [
            { tag: "one", count: 1, height: 32, bar: false },
            { tag: "ten", count: 10, height: 320, bar: false },
            { tag: "eleven", count: 11, height: 320, bar: true }
        ]
    }

    function test_enterprises(data) {
        var panel = openPanel(apps(1), data.count).item
        // The screen writes the id; the model reads back the name.
        compare(workBenchModel.currentEnterpriseId(), 100)
        compare(findNamed(panel, "enterpriseTitle").text, "Enterprise 0")
        mouseClick(findNamed(panel, "enterpriseName"))
        var dialog = panel.enterpriseListDialog
        tryCompare(dialog, "opened", true)
        var list = dialog.contentItem
        compare(list.objectName, "enterpriseList")
        compare(list.height, data.height)
        var bars = []
        for (var i = 0; i < list.children.length; ++i) {
            if (list.children[i].objectName === "enterpriseScrollBar")
                bars.push(list.children[i])
        }
        compare(bars.length, 1)
        compare(bars[0].visible, data.bar)
        var last = data.count - 1
        list.positionViewAtIndex(last, ListView.Contain)
        tryVerify(function() { return findAllNamed(list, "enterprise" + last).length === 1 })
        mouseClick(findNamed(list, "enterprise" + last))
        compare(workBenchModel.currentEnterpriseId(), 100 + last)
        compare(findNamed(panel, "enterpriseTitle").text, "Enterprise " + last)
        tryCompare(dialog, "visible", false)
        // No authorisation tab: nothing asked of it.
        compare(fakes.calls("authorizeManageModel", "setEnterpriseInfo").length, 0)
    }

    function test_newEnterprisesSelectTheFirstAgain() {
        var panel = openPanel(apps(1), 3).item
        fakes.set("workBenchModel", "currentEnterprise", "102")
        compare(findNamed(panel, "enterpriseTitle").text, "Enterprise 2")
        fakes.set("workBenchModel", "enterpriseInfo", { "7": "Seven", "8": "Eight" })
        compare(workBenchModel.currentEnterpriseId(), 7)
        compare(findNamed(panel, "enterpriseTitle").text, "Seven")
        fakes.set("workBenchModel", "enterpriseInfo", {})
        compare(fakes.value("workBenchModel", "currentEnterprise"), "")
        compare(findNamed(panel, "enterpriseName").visible, false)
    }

    function test_categories() {
        fakes.set("workBenchModel", "categoryList", 3)
        fakes.setResult("workBenchModel", "categoryName", function(i) { return ["Office", "HR", "Finance"][i] })
        var panel = openPanel(apps(1)).item
        var flow = findNamed(content(panel), "allTypeTab")
        compare(findNamed(flow, "category1").text, "HR")
        compare(findNamed(flow, "category0").color, "#fa8c16")
        compare(findNamed(flow, "category2").color, "#b2b2b2")
        compare(findAllNamed(flow, "separator").filter(function(s) { return s.visible }).length, 2)
        mouseClick(findNamed(flow, "category2"))
        compare(lastArgs("workBenchModel", "setCurrentCategoryIndex"), [2])
        compare(findNamed(flow, "category2").color, "#fa8c16")
        compare(findNamed(flow, "category0").color, "#b2b2b2")
        // A new category list starts from the first again.
        fakes.set("workBenchModel", "categoryList", 2)
        compare(findNamed(flow, "category0").color, "#fa8c16")
    }

    function test_authorisationTab() {
        fakes.setRows("authorizeManageModel", [{ id: "x1", name: "Mail", icon: "", timestamp: "2021-09-22" }])
        var panel = openPanel(apps(1), 2).item
        mouseClick(findNamed(panel, "authorizeButton"))
        compare(panel.tablist.length, 2)
        compare(findNamed(findNamed(panel, "tab1"), "tabTitle").text, "授权管理")
        compare(lastArgs("authorizeManageModel", "setEnterpriseInfo"), [100])
        compare(panel.activePanel, 1)
        tryCompare(panel.contentPanelWrap, "status", Loader.Ready)
        compare(content(panel).objectName, "authorizeList")
        compare(findNamed(panel, "benchHeader").visible, false)
        // Tabs switch while there are two.
        mouseClick(findNamed(panel, "tab0"), 20, 10)
        compare(panel.activePanel, 0)
        mouseClick(findNamed(panel, "authorizeButton"))
        compare(panel.tablist.length, 2)
        compare(fakes.calls("authorizeManageModel", "setEnterpriseInfo").length, 2)
        // An enterprise chosen while the tab is open reloads it.
        panel.chooseEnterprise("101")
        compare(fakes.calls("authorizeManageModel", "setEnterpriseInfo").length, 3)
        compare(lastArgs("authorizeManageModel", "setEnterpriseInfo"), [101])
        // Closing returns to the app list; opening again makes the tab anew.
        mouseClick(findNamed(findNamed(panel, "tab1"), "closeTab"))
        compare(panel.tablist.length, 1)
        compare(panel.activePanel, 0)
        tryCompare(panel.contentPanelWrap, "status", Loader.Ready)
        compare(content(panel).objectName, "appListView")
        mouseClick(findNamed(panel, "tab0"), 20, 10)
        compare(panel.activePanel, 0)
        mouseClick(findNamed(panel, "authorizeButton"))
        compare(panel.tablist.length, 2)
        compare(panel.activePanel, 1)
    }

    function test_withdrawAuthorisation() {
        fakes.setRows("authorizeManageModel", [{ id: "x1", name: "Mail", icon: "", timestamp: "2021-09-22" },
                                               { id: "x2", name: "Docs", icon: "", timestamp: "2021-09-23" }])
        var panel = openPanel(apps(1)).item
        panel.openAuthorizeManage()
        tryCompare(panel.contentPanelWrap, "status", Loader.Ready)
        var rows = findAllNamed(content(panel), "authorizeRow")
        compare(rows.length, 2)
        var icon = findNamed(rows[1], "deleteAuthorize")
        compare(icon.opacity, 0)
        mouseMove(rows[1], 20, 20)
        tryCompare(icon, "opacity", 1)
        compare(rows[1].color, "#f8f8f8")
        mouseMove(icon, 8, 8)
        var tip = icon.deleteTip
        tryCompare(tip, "visible", true)
        compare(tip.tip, "删除授权")
        compare(tip.timeout, 1000)
        mouseClick(icon)
        compare(lastArgs("authorizeManageModel", "removeAppAuthorize"), ["x2"])
    }

    function test_searchField() {
        frequent(2)
        var host = openPanel(apps(3))
        var panel = host.item
        var field = panel.searchBench
        compare(field.placeholderText, "请输入应用名称")
        mouseClick(field)
        compare(host.crumb, -1)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Down)
        compare(fakes.calls("staffSearchingModel", "prev").length, 1)
        compare(fakes.calls("staffSearchingModel", "next").length, 1)
        keyClick("x")
        var clear = findNamed(panel, "clearBench")
        verify(clear.visible)
        // The field never filters the grids.
        compare(findAllNamed(content(panel), "app").length, 3)
        compare(findAllNamed(content(panel), "usualApp").length, 2)
        // Return hands over to the main window's loaded search result.
        var pressed = 0
        host.searchresult = { status: Loader.Ready, pressEvent: function() { ++pressed } }
        keyClick(Qt.Key_Return)
        compare(pressed, 1)
        mouseClick(clear)
        compare(field.text, "")
        verify(!clear.visible)
        compare(host.crumb, 0)
        keyClick(Qt.Key_Return)
        compare(pressed, 1)
    }

    Component {
        id: mainHost
        MainWindowHost { }
    }
}
