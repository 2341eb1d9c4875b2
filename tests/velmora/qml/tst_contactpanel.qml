import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The address book's detail page on the fake detail model: which panel each node kind
// gets, the counts, names and nickname lines, "Send Message" and the portrait click.
ScreenTestCase {
    id: testCase
    name: "ContactPanel"
    width: 400
    height: 300
    when: windowShown

    function initScreen() {
        fakes.set("profileModel", "account", 1000)
    }

    function cleanupScreen() {
        appUi.closeDynamicWindows()
    }

    // The page in a main-window host, after the model describes the node.
    function openPanel(values) {
        for (var key in values)
            fakes.set("addressbookDetailModel", key, values[key])
        var host = createTemporaryObject(mainHost, testCase, {
            source: "qrc:/ContactPanel.qml", width: 600, height: 600,
            properties: { width: 600, height: 600 }
        })
        waitForRendering(host.contentItem)
        return host
    }

    function shownPanel(host) {
        return findNamed(host.item, "contactpanelwrap").item
    }

    function test_panelTypes_data() {
        return [
            { tag: "-1", type: -1, panel: null },
            { tag: "organisation", type: 0, panel: "commonpanel" },
            { tag: "sector", type: 1, panel: "partpanel" },
            { tag: "staff", type: 2, panel: "staffpanel" },
            { tag: "group chats", type: 3, panel: "commonpanel" },
            { tag: "group", type: 4, panel: "grouppanel" },
            { tag: "friends", type: 5, panel: "commonpanel" },
            { tag: "friend", type: 6, panel: "friendpanel" },
            { tag: "new friends", type: 7, panel: "commonpanel" },
            { tag: "no access", type: 8, panel: "noaccesspanel" },
            { tag: "9", type: 9, panel: null }
        ]
    }

    function test_panelTypes(data) {
        var host = openPanel({ panelType: data.type })
        var panel = shownPanel(host)
        if (data.panel === null) {
            verify(!panel)
            return
        }
        compare(panel.objectName, data.panel)
        // The page follows the model's panel type.
        fakes.set("addressbookDetailModel", "panelType", data.type === 8 ? 1 : 8)
        compare(shownPanel(host).objectName, data.type === 8 ? "partpanel" : "noaccesspanel")
        fakes.set("addressbookDetailModel", "panelType", -1)
        verify(!shownPanel(host))
    }

    function test_commonPanelIconAndCount_data() {
        return [
            { tag: "organisation with avatar", type: 0, portrait: "qrc:/defaultGrpPort.png",
              icon: "qrc:/defaultGrpPort.png", count: "5人" },
            { tag: "organisation without", type: 0, portrait: "", icon: "qrc:/frametree.svg", count: "5人" },
            { tag: "group chats", type: 3, portrait: "", icon: "qrc:/groupchat.svg", count: "5个群聊" },
            { tag: "friends", type: 5, portrait: "", icon: "qrc:/friend.svg", count: "5人" },
            { tag: "new friends", type: 7, portrait: "", icon: "qrc:/friend.svg", count: "5人" },
            { tag: "sector", type: 1, portrait: "qrc:/defaultport.png", icon: "", count: "5人" },
            { tag: "staff", type: 2, portrait: "qrc:/defaultport.png", icon: "", count: null },
            { tag: "group", type: 4, portrait: "qrc:/defaultport.png", icon: "", count: "5人" }
        ]
    }

    function test_commonPanelIconAndCount(data) {
        var host = openPanel({ panelType: data.type, portrait: data.portrait, count: 5, mainName: "Acme" })
        compare(host.item.getIcon(), data.icon)
        var counts = findAllNamed(host.item, "countText")
        compare(counts.length, data.count === null ? 0 : 1)
        if (data.count !== null)
            compare(counts[0].text, data.count)
        if (data.icon !== "")
            compare(findNamed(host.item, "portrait").portimg, data.icon)
    }

    function test_nickNameLine_data() {
        return [
            { tag: "staff, unactivated", type: 2, active: false, main: "Ann", other: "annie",
              name: "Ann", line: "未激活" },
            { tag: "staff, activated", type: 2, active: true, main: "Ann", other: "annie",
              name: "Ann", line: "昵称：annie" },
            { tag: "staff, no nickname", type: 2, active: true, main: "Ann", other: "", name: "Ann", line: null },
            { tag: "friend", type: 6, active: true, main: "Fay", other: "fifi", name: "Fay", line: "昵称：fifi" },
            { tag: "friend without name", type: 6, active: true, main: "", other: "fifi", name: "fifi", line: null }
        ]
    }

    function test_nickNameLine(data) {
        var host = openPanel({ panelType: data.type, accountActive: data.active, mainName: data.main,
                               otherName: data.other, accountId: 42 })
        compare(findNamed(host.item, "mainName").text, data.name)
        var line = findNamed(host.item, "nickLine")
        compare(line.visible, data.line !== null)
        if (data.line !== null)
            compare(line.text, data.line)
    }

    function test_friendPhoneRow() {
        var host = openPanel({ panelType: 6, mainName: "Fay", phonenumber: "13800001111", accountId: 55 })
        var row = findNamed(host.item, "phoneRow")
        verify(row.visible)
        compare(row.children[0].text, "手机：")
        compare(findNamed(host.item, "phoneNumber").text, "13800001111\u3000")
        fakes.set("addressbookDetailModel", "phonenumber", "")
        verify(!row.visible)
    }

    function test_sendMessage_data() {
        return [
            { tag: "staff", type: 2, account: 42, shown: true, enabled: true, opens: "activateP2PDialog" },
            { tag: "own card", type: 2, account: 1000, shown: false },
            { tag: "group", type: 4, account: 7, shown: true, enabled: true, opens: "activateGroupDialog" },
            { tag: "group with id 0", type: 4, account: 0, shown: true, enabled: false },
            { tag: "friend", type: 6, account: 55, shown: true, enabled: true, opens: "activateP2PDialog" },
            { tag: "friend with own id", type: 6, account: 1000, shown: true, enabled: true,
              opens: "activateP2PDialog" }
        ]
    }

    function test_sendMessage(data) {
        var host = openPanel({ panelType: data.type, accountId: data.account, mainName: "X" })
        host.middlepanel = 1
        var button = findNamed(host.item, "sendButton")
        compare(button.visible, data.shown)
        if (!data.shown)
            return
        compare(button.btnText, "发消息")
        compare(button.btnDisabled, !data.enabled)
        mouseClick(button)
        var p2p = fakes.calls("dialogListModel", "activateP2PDialog")
        var group = fakes.calls("dialogListModel", "activateGroupDialog")
        if (!data.enabled) {
            compare(p2p.length + group.length, 0)
            compare(host.rightSource, "")
            compare(host.middlepanel, 1)
            return
        }
        var calls = fakes.calls("dialogListModel", data.opens)
        compare(calls.length, 1)
        compare(calls[0].args, [data.account])
        compare(p2p.length + group.length, 1)
        compare(host.middlepanel, 0)
        compare(host.rightSource, "qrc:/ConversationPage.qml")
    }

    function test_portraitOpensTheMediaWindow_data() {
        return [
            { tag: "staff", type: 2, portrait: "qrc:/defaultport.png", opens: true },
            { tag: "friend", type: 6, portrait: "qrc:/defaultport.png", opens: true },
            { tag: "no portrait", type: 2, portrait: "", opens: false }
        ]
    }

    function test_portraitOpensTheMediaWindow(data) {
        appUi.dynamicComponents.mediaWindow = mediaStandIn
        var host = openPanel({ panelType: data.type, portrait: data.portrait, accountId: 42 })
        mouseClick(findNamed(host.item, "portraitArea"))
        var media = appUi.dynamicWindows.mediaWindow
        if (!data.opens) {
            verify(!media)
            return
        }
        verify(media)
        compare(media.message, { normalContentType: -2, permission: 2,
                                 attachment: { width: 330, height: 330, path: "" } })
    }

    function test_staffDetailsBySection() {
        fakes.setRows("addressbookDetailModel", [
            { title: "Acme", data: "部门：Sales" },
            { title: "Acme", data: "工号：7" },
            { title: "Beta", data: "职位：Clerk" }
        ])
        var host = openPanel({ panelType: 2, mainName: "Ann", accountId: 42 })
        var list = findNamed(host.item, "details")
        tryCompare(list, "count", 3)
        var rows = findAllNamed(list, "detailText").map(function(t) { return t.text })
        compare(rows.sort(), ["工号：7", "职位：Clerk", "部门：Sales"])
        // Two sections and three rows, the last one 56 high.
        compare(list.contentHeight, 2 * 44 + 32 + 32 + 56)
    }

    function test_noAccessText() {
        var host = openPanel({ panelType: 8 })
        compare(findNamed(host.item, "noAccessText").text, "暂无查看权限，请联系组织管理员咨询。")
    }

    Component {
        id: mainHost
        MainWindowHost { }
    }

    Component {
        id: mediaStandIn
        SecondaryWindow {
            property var message
        }
    }
}
