import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0
import "qrc:/" as Screens
import "qrc:/parts" as Parts

// The main window with its function column, search field and side panel, the conversation
// list, the unread badge and the notification settings page.
ScreenTestCase {
    id: testCase
    name: "MainWindow"
    developmentLog: true
    width: 400
    height: 300
    when: windowShown

    property var main: null

    function descendants(item, objectName, found) {
        var children = item.contentItem ? [item.contentItem] : item.children
        for (var i = 0; i < children.length; ++i) {
            if (!children[i])
                continue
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

    function cleanupScreen() {
        if (main)
            main.destroy()
        main = null
        appUi.closeDynamicWindows()
    }

    // The main window as the login hands over to it.
    function openMain() {
        main = appUi.createMainWindow()
        verify(main)
        appUi.dynamicComponents.mainWindow = main
        waitForRendering(main.contentItem)
        return main
    }

    function count(fake, method) {
        return fakes.calls(fake, method).length
    }

    function test_messageCount_data() {
        return [
            { tag: "9", count: 9, visible: true, width: 12, number: true, offset: 12 },
            { tag: "10", count: 10, visible: true, width: 18, number: true, offset: 14 },
            { tag: "99", count: 99, visible: true, width: 18, number: true, offset: 14 },
            { tag: "100", count: 100, visible: true, width: 18, number: false, offset: 14 },
            { tag: "0", count: 0, visible: false, width: 12, number: true, offset: 12 }
        ]
    }

    function test_messageCount(data) {
        fakes.set("dialogListModel", "totalUnread", data.count)
        var badge = find(openMain(), "totalUnread")
        compare(badge.visible, data.visible)
        compare(badge.width, data.width)
        compare(badge.height, 12)
        compare(badge.anchors.horizontalCenterOffset, data.offset)
        if (!data.visible)
            return
        compare(find(badge, "countText").visible, data.number)
        compare(find(badge, "moreImage").visible, !data.number)
        compare(String(find(badge, "moreImage").source), "qrc:/messmore.svg")
        compare(String(badge.color), "#f5222d")
    }

    function test_leftColumn_data() {
        return [
            { tag: "conversations with one active", button: "messageFn", activeId: 5, panel: 0,
              enter: false, source: "qrc:/ConversationPage.qml" },
            { tag: "conversations without", button: "messageFn", activeId: 0, panel: 0, enter: false, source: "" },
            { tag: "address book with a contact", button: "recordFn", record: true, panel: 1, enter: true,
              source: "qrc:/ContactPanel.qml", stops: true },
            { tag: "address book without", button: "recordFn", record: false, panel: 1, enter: true,
              source: "", stops: true },
            { tag: "workbench", button: "workBench", panel: 2, enter: false, source: "", stops: true,
              workbench: true }
        ]
    }

    function test_leftColumn(data) {
        gate.expect("ConversationSetting.qml")
        gate.expect("ConversationPage.qml")
        gate.expect("ContactPanel.qml")
        fakes.set("dialogModel", "activeType", data.activeId ? 1 : -1)
        fakes.set("dialogModel", "activeId", data.activeId || 0)
        fakes.setResult("addressbookDetailModel", "recordActivate", !!data.record)
        var window = openMain()
        window.middlepanel = data.panel === 0 ? 1 : 0
        window.crumb = 11
        fakes.reset()
        fakes.set("dialogModel", "activeType", data.activeId ? 1 : -1)
        fakes.set("dialogModel", "activeId", data.activeId || 0)
        fakes.setResult("addressbookDetailModel", "recordActivate", !!data.record)
        mouseClick(find(window, data.button))
        compare(window.crumb, 0)
        compare(window.middlepanel, data.panel)
        compare(fakes.calls("addressbookModel", "setEnterInterface").pop().args, [data.enter])
        compare(count("workBenchModel", "openWorkBench"), data.workbench ? 1 : 0)
        compare(find(window, "splitView").visible, !data.workbench)
        if (!data.workbench)
            compare(String(window.rightcontent.source), data.source)
        else
            compare(String(find(window, "workBenchLoader").source), "qrc:/WorkBenchPanel.qml")
        // Every crumb change stops the player; the address book and workbench stop it too.
        verify(count("dialogModel", "stopPlayer") >= (data.stops ? 2 : 1))
        var buttons = ["messageFn", "recordFn", "workBench"]
        for (var i = 0; i < buttons.length; ++i)
            compare(find(window, buttons[i]).opacity, i === data.panel ? 1 : 0.6, buttons[i])
    }

    function test_settingsButtonOpensTheMenu() {
        var window = openMain()
        window.crumb = 11
        gate.expect("ConversationSetting.qml")
        mouseClick(find(window, "setArea"))
        compare(window.crumb, 0)
        tryVerify(function() { return window.settingMenu.opened })
        // In the window: just right of the column, its bottom at the button's bottom.
        var menu = window.settingMenu.contentItem
        var topLeft = menu.mapToItem(null, 0, 0)
        var bottomRight = menu.mapToItem(null, menu.width, menu.height)
        var column = find(window, "leftcolunm")
        var button = find(window, "setFn")
        compare(topLeft.x, column.mapToItem(null, column.width, 0).x + 1)
        compare(bottomRight.y, button.mapToItem(null, 0, button.height).y)
        verify(topLeft.y >= 0 && bottomRight.x <= window.width && bottomRight.y <= window.height,
               JSON.stringify([topLeft, bottomRight, window.width, window.height]))
        verify(window.settingMenu.visible && menu.height > 0)
    }

    function test_canceledUser_data() {
        return [
            { tag: "deregistered", cancelled: true },
            { tag: "active", cancelled: false }
        ]
    }

    function test_canceledUser(data) {
        fakes.setResult("dialogFunc", "isCancellationUser", data.cancelled)
        var window = openMain()
        compare(window.isCanceledUser(42), data.cancelled)
        compare(!!appUi.confirmDialog, data.cancelled)
        if (data.cancelled) {
            compare(appUi.confirmDialog.content, "该用户已注销")
            compare(appUi.confirmDialog.okLabel, "确定")
            appUi.confirmDialog.close()
        }
    }

    function test_settingsDotFollowsTheUpdate() {
        var window = openMain()
        var dot = find(window, "newVersionDot")
        verify(!dot.visible)
        fakes.set("updateModel", "hasNew", true)
        verify(dot.visible)
        compare(String(dot.color), "#fa8c16")
    }

    function test_searchWaitsForTheTyping() {
        gate.expect("SearchResult.qml")
        var window = openMain()
        var field = find(window, "searchText")
        field.text = "ab"
        field.text = ""
        verify(window.searchPending)
        tryVerify(function() { return !window.searchPending }, waitBound)
        compare(count("staffSearchingModel", "search"), 0)
        compare(String(window.searchresult.source), "")
        field.text = "an"
        tryVerify(function() { return count("staffSearchingModel", "search") === 1 }, waitBound)
        compare(fakes.calls("staffSearchingModel", "search")[0].args, ["an", 5])
        compare(String(window.searchresult.source), "qrc:/SearchResult.qml")
    }

    function test_searchFieldFollowsTheCrumb() {
        var window = openMain()
        var field = find(window, "searchText")
        var border = find(window, "searchBg")
        window.requestActivate()
        tryVerify(function() { return window.active })
        window.crumb = -1
        verify(field.activeFocus)
        compare(String(border.border.color), "#fa8c16")
        compare(field.placeholderText, "")
        field.text = "an"
        window.crumb = 0
        compare(field.text, "")
        verify(!field.activeFocus)
        compare(String(border.border.color), "#e5e5e5")
        compare(field.placeholderText, "搜索联系人/好友")
    }

    function test_searchKeys() {
        gate.expect("SearchResult.qml")
        var window = openMain()
        var field = find(window, "searchText")
        window.requestActivate()
        tryVerify(function() { return window.active })
        window.crumb = -1
        field.text = "an"
        tryVerify(function() { return count("staffSearchingModel", "search") === 1 }, waitBound)
        window.searchresult.sourceComponent = resultStandIn
        var spy = createTemporaryObject(spyComponent, testCase, { target: window.searchresult, signalName: "pressEvent" })
        keyClick(Qt.Key_Enter, Qt.KeypadModifier)
        compare(spy.count, 0)
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Down)
        compare([count("staffSearchingModel", "prev"), count("staffSearchingModel", "next")], [1, 1])
    }

    function test_addButtonStartsAGroup() {
        gate.expect("ConversationSetting.qml")
        appUi.dynamicComponents.selectWindow = secondaryStandIn
        var window = openMain()
        window.crumb = 11
        mouseClick(find(window, "addbtn"))
        compare(window.crumb, 0)
        var select = appUi.dynamicWindows.selectWindow
        verify(select)
        compare(select.from, 1)
        compare(select.transientParent, window)
    }

    function test_sidePanel_data() {
        return [
            { tag: "group tips", crumb: 8, source: "qrc:/GroupTipWindow.qml", width: 144 },
            { tag: "group settings", crumb: 10, source: "qrc:/GroupSetting.qml", width: 255 },
            { tag: "conversation settings", crumb: 11, source: "qrc:/ConversationSetting.qml", width: 255 },
            { tag: "none", crumb: 3, source: "" }
        ]
    }

    function test_sidePanel(data) {
        gate.expect("ConversationSetting.qml")
        gate.expect("ConversationPage.qml")
        var window = openMain()
        var loader = find(window, "crumbloader")
        var stops = count("dialogModel", "stopPlayer")
        window.crumb = data.crumb
        compare(String(loader.source), data.source)
        compare(count("dialogModel", "stopPlayer"), stops + 1)
        if (!data.width)
            return
        // Each panel keeps its own width, and the loader (which the placement reads) takes it.
        var panel = loader.item
        compare(panel.mapToItem(null, panel.width, 0).x - panel.mapToItem(null, 0, 0).x, data.width)
        compare(loader.width, data.width)
    }

    function test_sidePanelGrowsTheWindowWhenThereIsRoom() {
        gate.expect("ConversationSetting.qml")
        gate.expect("ConversationPage.qml")
        var window = openMain()
        var spare = find(window, "sparepanle")
        var width = window.width
        // The offscreen desktop is narrow: move the window left until 256 are free right of it.
        window.x = Screen.desktopAvailableWidth - width - 300
        window.crumb = 11
        window.placeSidePanel()
        compare(spare.width, 256)
        compare(window.width, width + 256)
        window.crumb = 0
        compare(spare.width, 0)
        compare(window.width, width)
        window.crumb = 10
        window.placeSidePanel()
        compare(window.width, width + 256)
        fakes.emitSignal("dialogModel", "dialogDeactivated")
        compare(window.crumb, 0)
        compare(window.width, width)
        // Without the room the panel overlays the content below the header.
        window.x = Screen.desktopAvailableWidth - width - 100
        window.crumb = 11
        window.placeSidePanel()
        compare(window.width, width)
        compare(spare.width, 0)
        var loader = find(window, "crumbloader")
        compare(loader.y, 1 + 80)
        compare(loader.x, find(window, "contentwrap").width - 256)
    }

    function test_prompts() {
        var window = openMain()
        fakes.emitSignal("appSignals", "prompt", ["Title", "logging out", false])
        verify(!appUi.confirmDialog)
        // Signed in, prompts show.
        fakes.set("qrLoginModel", "state", 5)
        // A prompt is plain text (a file's name in it is as the file is named): escaped for
        // the dialog's rich text.
        fakes.emitSignal("appSignals", "prompt", ["Title", "'<img src=x>&amp;.txt' is an empty file", false])
        verify(appUi.confirmDialog)
        compare(appUi.confirmDialog.content, "&#39;&lt;img src=x&gt;&amp;amp;.txt&#39; is an empty file")
        appUi.confirmDialog.close()
        fakes.emitSignal("dialogModel", "groupRemovedConfirm", [{ type: 2, id: 7 }])
        var dialog = appUi.confirmDialog
        verify(dialog)
        compare(dialog.content, "你被管理员移出此群，为保障信息安全，已清除聊天记录")
        compare(count("dialogModel", "removeDialog"), 0)
        dialog.accept()
        compare(fakes.calls("dialogModel", "removeDialog")[0].args, [{ type: 2, id: 7 }])
        fakes.emitSignal("dialogModel", "groupRemovedConfirm", [{ type: 2, id: 8 }])
        var notice = watch(appUi.confirmDialog)
        fakes.emitSignal("dialogModel", "groupRejoinConfirm", [{ type: 2, id: 8 }])
        tryVerify(function() { return notice.gone })
        compare(count("dialogModel", "removeDialog"), 1)
    }

    function test_enterpriseGroupTips() {
        appUi.dynamicComponents.enterpriseGroupTipWindow = secondaryStandIn
        var window = openMain()
        fakes.emitSignal("groupModel", "createEnterGroupTips", ["Sales", ["Ann", "Bo"]])
        var tips = appUi.dynamicWindows.enterpriseGroupTipWindow
        verify(tips)
        compare(tips.groupName, "Sales")
        compare(tips.groupMembers, ["Ann", "Bo"])
    }

    function test_addressDetailRemoved() {
        gate.expect("ContactPanel.qml")
        var window = openMain()
        window.middlepanel = 1
        window.rightcontent.source = "qrc:/ContactPanel.qml"
        fakes.emitSignal("addressbookDetailModel", "deleteAddressDetail")
        compare(String(window.rightcontent.source), "")
    }

    // A tray click and a second program start bring the window forward; the model hears
    // of its activity.
    function test_activation() {
        var window = openMain()
        fakes.emitSignal("messagePromptModel", "trigger")
        verify(gate.seen("active window, active:"))
        tryVerify(function() { return window.active })
        compare(fakes.calls("messagePromptModel", "onWindowActiveChanged").pop().args, [true])
        activate()
        verify(!window.active)
        compare(fakes.calls("messagePromptModel", "onWindowActiveChanged").pop().args, [false])
        fakes.emitSignal("appSignals", "instanceStarted")
        tryVerify(function() { return window.active })
    }

    function test_waterMark_data() {
        return [
            { tag: "no conversation", active: -1, panel: 0, covered: true },
            { tag: "conversation", active: 2, panel: 0, covered: false },
            { tag: "address book", active: 2, panel: 1, covered: true }
        ]
    }

    function test_waterMark(data) {
        fakes.set("dialogListModel", "activeIndex", data.active)
        var window = openMain()
        window.middlepanel = data.panel
        compare(find(window, "waterMarkCover").visible, data.covered)
        fakes.set("profileModel", "nickName", "Ann")
        fakes.set("profileModel", "account", 42)
        compare(find(window, "waterMark").markText, "Ann ID:42")
    }

    function test_forcedUpgrade() {
        appUi.dynamicComponents.newVersionWindow = secondaryStandIn
        var window = openMain()
        main = null
        var gone = watch(window)
        fakes.set("updateModel", "forceUpgrade", true)
        fakes.emitSignal("updateModel", "versionChecked", [true])
        verify(gate.seen("Main Window Version forceUpgrade"))
        tryVerify(function() { return gone.gone })
        verify(!appUi.dynamicComponents.mainWindow)
        verify(appUi.dynamicWindows.newVersionWindow)
        compare(appUi.dynamicWindows.newVersionWindow.forceUpgrade, true)
    }

    function test_aVersionWithoutForceKeepsTheWindow() {
        var window = openMain()
        fakes.emitSignal("updateModel", "versionChecked", [true])
        verify(appUi.dynamicComponents.mainWindow === window)
    }

    // Conversation rows: { name, type, ... } turned into the model's JSON role.
    function setDialogs(rows, active) {
        fakes.setRows("dialogListModel", rows.map(function(row) { return { dialog: JSON.stringify(row) } }))
        fakes.set("dialogListModel", "activeIndex", active === undefined ? -1 : active)
    }

    function rows(window) {
        var list = find(window, "listView")
        waitForRendering(list)
        return descendants(list, "listwrap", []).sort(function(a, b) { return a.y - b.y })
    }

    function test_rowLooks_data() {
        return [
            { tag: "active", row: { id: 1, type: 1, name: "A" }, active: true, background: "#e5e5e5" },
            { tag: "pinned", row: { id: 1, type: 1, name: "A", top: true }, background: "#f3f3f3" },
            { tag: "plain", row: { id: 1, type: 1, name: "A" }, background: "#00000000" },
            { tag: "muted with unread", row: { id: 1, type: 1, name: "A", silent: true, unread: 3 },
              count: false, dot: true, mute: false },
            { tag: "muted without", row: { id: 1, type: 1, name: "A", silent: true, unread: 0 },
              count: false, dot: false, mute: true },
            { tag: "unread", row: { id: 1, type: 1, name: "A", unread: 5 }, count: true, dot: false, mute: false },
            { tag: "draft and mention", row: { id: 1, type: 2, name: "G", has_draft: true, unread_at: true, snippet: "hi" },
              snippet: "[有人@我]hi" },
            { tag: "draft", row: { id: 1, type: 1, name: "A", has_draft: true, snippet: "hi" }, snippet: "[草稿]hi" },
            { tag: "mention", row: { id: 1, type: 2, name: "G", unread_at: true, snippet: "" }, snippet: "[有人@我]" },
            { tag: "enterprise group", row: { id: 1, type: 2, name: "G", grouptype: 1 }, mark: true },
            { tag: "plain group", row: { id: 1, type: 2, name: "G", grouptype: 0 }, mark: false }
        ]
    }

    function test_rowLooks(data) {
        setDialogs([data.row], data.active ? 0 : -1)
        var row = rows(openMain())[0]
        compare(row.height, 72)
        if (data.background)
            compare(String(row.background.color), data.background)
        if (data.count !== undefined) {
            compare(find(row, "unreadCount").visible, data.count)
            compare(find(row, "mutedDot").visible, data.dot)
            compare(find(row, "muteCell").visible, data.mute)
        }
        if (data.snippet !== undefined)
            compare(find(row, "snippet").text.replace(/<[^>]*>/g, ""), data.snippet)
        if (data.mark !== undefined)
            compare(find(row, "enterpriseMark").visible, data.mark)
    }

    function test_networkStrip() {
        var window = openMain()
        var strip = find(window, "networktip")
        compare(strip.height, 0)
        fakes.set("networkModel", "canAccess", false)
        compare(strip.height, 35)
        compare(strip.children[0].text, "当前网络不可用")
        compare(String(strip.color), "#ffdbdc")
    }

    function test_menus_data() {
        return [
            { tag: "self", row: { id: 9, type: 0, name: "Me" }, titles: ["聊天置顶", "清空聊天记录"] },
            { tag: "one-to-one pinned and muted", row: { id: 9, type: 1, name: "A", top: true, silent: true },
              titles: ["取消置顶", "取消免打扰", "移除", "清空聊天记录"] },
            { tag: "notices", row: { id: 9, type: 10, name: "N" },
              titles: ["聊天置顶", "消息免打扰", "移除", "清空通知内容"] },
            { tag: "group", row: { id: 9, type: 2, name: "G" },
              titles: ["聊天置顶", "消息免打扰", "移除", "清空聊天记录", "群设置"] }
        ]
    }

    function test_menus(data) {
        setDialogs([data.row])
        var page = find(openMain(), "contactPage")
        var items = page.menuItems(0, data.row)
        compare(items.map(function(item) { return item.title }), data.titles)
        items[0].operation()
        compare(fakes.calls("dialogListModel", "markDialogTop")[0].args, [0, !data.row.top])
        if (data.row.type !== 0) {
            items[1].operation()
            compare(fakes.calls("dialogListModel", "markDialogNoDisturb")[0].args, [0, !data.row.silent])
        }
    }

    function test_clearAsksFirst_data() {
        return [
            { tag: "chat", type: 1, question: "是否清空所有聊天记录？" },
            { tag: "notices", type: 10, question: "是否清空所有通知？" }
        ]
    }

    function test_clearAsksFirst(data) {
        var row = { id: 9, type: data.type, name: "N" }
        setDialogs([row])
        var page = find(openMain(), "contactPage")
        var items = page.menuItems(0, row)
        items[items.length - 1].operation()
        verify(appUi.confirmDialog)
        compare(appUi.confirmDialog.content, data.question)
        compare(count("dialogListModel", "clearDialog"), 0)
        appUi.confirmDialog.accept()
        compare(fakes.calls("dialogListModel", "clearDialog")[0].args, [0])
    }

    function test_groupSettingOpensThePanelOnTheActiveRow() {
        gate.expect("ConversationSetting.qml")
        gate.expect("ConversationPage.qml")
        var group = { id: 77, type: 2, name: "G" }
        setDialogs([{ id: 1, type: 1, name: "A" }, group], 1)
        var window = openMain()
        var page = find(window, "contactPage")
        page.menuItems(1, group)[4].operation()
        compare(window.crumb, 10)
        compare(fakes.calls("groupDetailModel", "loadGroupDetail")[0].args, [77, true])
        compare(fakes.calls("groupSearchingModel", "activateGroup")[0].args, [77])
        compare(fakes.calls("dialogListModel", "activateDialog")[0].args, [2, 77, false])
    }

    function test_rowClicks() {
        gate.expect("ConversationSetting.qml")
        gate.expect("ConversationPage.qml")
        setDialogs([{ id: 1, type: 1, name: "A" }, { id: 2, type: 2, name: "G" }], 0)
        var window = openMain()
        var list = rows(window)
        window.crumb = 11
        mouseClick(list[0])
        compare(window.crumb, 0)
        compare(count("dialogListModel", "activateDialog"), 0)
        verify(gate.seen("Same index:"))
        mouseClick(list[1])
        compare(fakes.calls("dialogListModel", "activateDialog")[0].args, [2, 2, false])
        compare(String(window.rightcontent.source), "qrc:/ConversationPage.qml")
    }

    function test_removingTheActiveRowUnloadsFirst() {
        gate.expect("ConversationPage.qml")
        var row = { id: 1, type: 1, name: "A" }
        setDialogs([row, { id: 2, type: 1, name: "B" }], 0)
        var window = openMain()
        var page = find(window, "contactPage")
        window.rightcontent.source = "qrc:/ConversationPage.qml"
        page.menuItems(1, { id: 2, type: 1 })[2].operation()
        compare(String(window.rightcontent.source), "qrc:/ConversationPage.qml")
        page.menuItems(0, row)[2].operation()
        compare(String(window.rightcontent.source), "")
        compare(fakes.calls("dialogListModel", "removeDialog").map(function(c) { return c.args[0] }), [1, 0])
    }

    function test_noScrollingUnderASearchResult() {
        gate.expect("SearchResult.qml")
        var window = openMain()
        var list = find(window, "listView")
        verify(list.interactive)
        window.searchresult.source = "qrc:/SearchResult.qml"
        verify(!list.interactive)
    }

    function test_jumpedConversationOpens() {
        gate.expect("ConversationSetting.qml")
        gate.expect("ConversationPage.qml")
        var window = openMain()
        window.middlepanel = 1
        window.crumb = 11
        fakes.emitSignal("dialogListModel", "activeDialogJumped", [2, 77])
        compare(window.crumb, 0)
        compare(window.middlepanel, 0)
        compare(fakes.calls("dialogListModel", "activateDialog")[0].args, [2, 77, false])
        compare(String(window.rightcontent.source), "qrc:/ConversationPage.qml")
    }

    function test_messageNotice_data() {
        return [
            { tag: "sound on", muted: false },
            { tag: "muted", muted: true }
        ]
    }

    function test_messageNotice(data) {
        fakes.set("settingModel", "muted", data.muted)
        var page = createTemporaryObject(noticeComponent, testCase, { width: 400, height: 300 })
        compare(page.item, "消息通知")
        var box = find(page, "soundBox")
        compare(box.checked, !data.muted)
        compare(box.txt, "新消息声音通知")
        waitForRendering(box)
        mouseClick(box)
        compare(fakes.value("settingModel", "muted"), !data.muted)
    }

    Component {
        id: secondaryStandIn
        SecondaryWindow {
            property var from
            property var groupName
            property var groupMembers
            property var forceUpgrade
        }
    }

    Component {
        id: resultStandIn
        Item {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    Component {
        id: noticeComponent
        Screens.MessageNotice {}
    }
}
