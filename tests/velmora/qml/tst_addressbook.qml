import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The round avatar and the address-book tree: how rows look, the click, double-click and
// tick rules, and the hover light, on the fake address-book tree.
ScreenTestCase {
    id: testCase
    name: "AddressBook"
    width: 400
    height: 300
    when: windowShown

    readonly property string updating: "通讯录正在更新，请稍后再试！"

    // Top level: two sections and an enterprise; "Me" is the user's own staff entry.
    function addressBook() {
        return [
            { name: "Group Chat", property: 1, children: [
                { name: "Team", type: 2, account: 7, groupType: 1, portrait: "qrc:/defaultGrpPort.png" },
                { name: "Lunch", type: 2, account: 8 } ] },
            { name: "Extern Contact", property: 2, children: [
                { name: "Fay", type: 3, account: 55 } ] },
            { name: "Acme", property: 3, enterprise: 9, sector: 1, children: [
                { name: "Sales", type: 1, sector: 3, enterprise: 9, children: [
                    { name: "Ann", type: 0, account: 42, staff: 5, sector: 3, enterprise: 9 },
                    { name: "Bo", type: 0, account: 0, staff: 6, sector: 3, enterprise: 9, active: false } ] },
                { name: "Me", type: 0, account: 1000, staff: 1, sector: 1, enterprise: 9, unselectable: true },
                { name: "Cy", type: 0, account: 43, staff: 7, sector: 1, enterprise: 9 } ] }
        ]
    }

    function initScreen() {
        fakes.set("profileModel", "account", 1000)
    }

    // A tree in a main-window host, or with `selection` a pickable tree of selectModel in a
    // selection-window host.
    function makeTree(selection) {
        var model = selection ? "selectModel" : "addressbookModel"
        fakes.setRows(model, addressBook())
        var host = createTemporaryObject(selection ? selectHost : mainHost, testCase, {
            source: "qrc:/parts/AddressBook.qml", height: 600,
            properties: { datamodel: fakes.object(model), hascheckbox: !!selection,
                          width: 400, height: 600 }
        })
        if (selection)
            host.item.hascheckedarr = host.checkedArr
        waitForRendering(host.contentItem)
        return host
    }

    function descendants(item, objectName, found) {
        for (var i = 0; i < item.children.length; ++i) {
            var child = item.children[i]
            if (child.objectName === objectName)
                found.push(child)
            descendants(child, objectName, found)
        }
        return found
    }

    // The rows on screen, top to bottom.
    function rows(tree) {
        var shown = descendants(tree, "treeitemlist", []).filter(function(row) {
            return row.visible && row.name !== ""
        })
        shown.sort(function(a, b) { return a.mapToItem(tree, 0, 0).y - b.mapToItem(tree, 0, 0).y })
        return shown
    }

    function names(tree) {
        return rows(tree).map(function(row) { return row.name })
    }

    // The view lays out new rows when it next polishes.
    function showsRows(tree, expected) {
        tryVerify(function() { return names(tree).join() === expected.join() }, waitBound,
                  "rows " + names(tree) + " instead of " + expected)
    }

    function row(tree, name) {
        var found = []
        tryVerify(function() {
            found = rows(tree).filter(function(row) { return row.name === name })
            return found.length === 1
        }, 2000, "row " + name + " among " + names(tree))
        return found[0]
    }

    function part(row, name) {
        return descendants(row, name, [])[0]
    }

    function click(tree, name) {
        mouseClick(row(tree, name), 100, 28)
    }

    function calls(model, method) {
        return fakes.calls(model, method)
    }

    function test_portrait_data() {
        return [
            { tag: "no image", img: "", shown: "qrc:/defaultport.png" },
            { tag: "an image", img: "qrc:/defaultGrpPort.png", shown: "qrc:/defaultGrpPort.png" },
            { tag: "a failing image", img: "qrc:/nowhere.png", shown: "qrc:/defaultport.png",
              warning: "Cannot open: qrc:/nowhere.png" }
        ]
    }

    function test_portrait(data) {
        if (data.warning)
            gate.expect(data.warning)
        var portrait = createTemporaryQmlObject(
            "import \"qrc:/parts\" as Parts; Parts.WanePortrait { portwidth: 40; portraitAsynch: false }",
            testCase)
        portrait.portimg = data.img
        compare(portrait.width, 40)
        compare(portrait.radius, 20)
        tryCompare(portrait.children[0], "source", data.shown)
        tryCompare(portrait.children[0], "status", Image.Ready)
    }

    function test_rowsShowTheNodeKind() {
        var tree = makeTree().item
        showsRows(tree, ["Group Chat", "Extern Contact", "Acme"])
        click(tree, "Acme")
        click(tree, "Group Chat")
        showsRows(tree, ["Group Chat", "Team", "Lunch", "Extern Contact", "Acme", "Sales", "Me", "Cy"])
        var expected = [
            { name: "Group Chat", folder: "qrc:/nodeOpen.svg", margin: 24 },
            { name: "Extern Contact", folder: "qrc:/nodeClose.svg", margin: 24 },
            { name: "Acme", folder: "qrc:/nodeOpen.svg", margin: 24 },
            { name: "Sales", folder: "qrc:/expansion.svg", margin: 24 },
            { name: "Team", portrait: true, margin: 40, badge: true },
            { name: "Lunch", portrait: true, margin: 40, badge: false },
            { name: "Cy", portrait: true, margin: 40, badge: false }
        ]
        for (var i = 0; i < expected.length; ++i) {
            var r = row(tree, expected[i].name)
            compare(r.height, 56, expected[i].name)
            compare(part(r, "folderIcon").visible, !!expected[i].folder, expected[i].name)
            if (expected[i].folder)
                compare(String(part(r, "folderIcon").source), expected[i].folder, expected[i].name)
            compare(part(r, "portrait").visible, !!expected[i].portrait, expected[i].name)
            compare(part(r, "nodeText").x, expected[i].margin, expected[i].name)
            compare(part(r, "groupBadge").visible, !!expected[i].badge, expected[i].name)
            compare(part(r, "unactivated").visible, false, expected[i].name)
            compare(part(r, "checkImage").visible, false, expected[i].name)
        }
        compare(part(row(tree, "Team"), "portrait").portimg, "qrc:/defaultGrpPort.png")
        var team = row(tree, "Team")
        compare(part(team, "groupBadge").mapToItem(team, 0, 0).x,
                part(team, "nodeText").x + part(team, "nodeText").width + 5)

        click(tree, "Sales")
        compare(String(part(row(tree, "Sales"), "folderIcon").source), "qrc:/collapse.svg")
        var bo = row(tree, "Bo")
        compare(part(bo, "unactivated").visible, true)
        compare(part(bo, "unactivated").text, "未激活")
        verify(part(bo, "unactivated").mapToItem(bo, 0, 0).x
               > part(bo, "nodeText").x + part(bo, "nodeText").width)
    }

    // Expanding and collapsing reach the model with the node's own index; the rows follow.
    function test_clickTogglesAnExpandableRow() {
        var tree = makeTree().item
        click(tree, "Extern Contact")
        showsRows(tree, ["Group Chat", "Extern Contact", "Fay", "Acme"])
        click(tree, "Extern Contact")
        showsRows(tree, ["Group Chat", "Extern Contact", "Acme"])
        var toggles = calls("addressbookModel").filter(function(call) {
            return call.method === "expand" || call.method === "collapsed"
        })
        compare(toggles.map(function(call) { return call.method }), ["expand", "collapsed"])
        compare(toggles[0].args[0].row, 1)
        compare(toggles[1].args[0].row, 1)
        // Rows keep reading their own node while rows above come and go.
        click(tree, "Extern Contact")
        click(tree, "Group Chat")
        showsRows(tree, ["Group Chat", "Team", "Lunch", "Extern Contact", "Fay", "Acme"])
        compare(row(tree, "Fay").name, "Fay")
        compare(part(row(tree, "Acme"), "nodeText").x, 24)
        compare(row(tree, "Acme").itemid, "-1-0-1-9--1-3")
    }

    function test_clickOpensTheContactPanel() {
        var host = makeTree()
        var tree = host.item
        host.crumb = 10
        click(tree, "Acme")
        click(tree, "Cy")
        compare(host.crumb, 0)
        var panels = calls("addressbookDetailModel", "activatePanel")
        compare(panels.length, 2)
        compare(panels[1].args[0].row, 2)
        compare(tree.activeItemId, "43-7-1-9-0-4")
        compare(host.rightSource, "qrc:/ContactPanel.qml")
        compare(part(row(tree, "Cy"), "lightbackground").visible, true)
        compare(part(row(tree, "Acme"), "lightbackground").visible, false)
        compare(tree.currentIndex.row, 2)
    }

    function test_clickDoesNothingForAccountZero() {
        var host = makeTree()
        var tree = host.item
        click(tree, "Acme")
        click(tree, "Sales")
        var panels = calls("addressbookDetailModel").length
        var toggles = calls("addressbookModel", "expand").length
        click(tree, "Bo")
        compare(calls("addressbookDetailModel").length, panels)
        compare(calls("addressbookModel", "expand").length, toggles)
        compare(tree.activeItemId, "-1-0-3-9-1-4")
    }

    function test_quickClicksDuringAnUpdateGiveOneNotice_data() {
        return [ { tag: "address book", selection: false }, { tag: "selection", selection: true } ]
    }

    function test_quickClicksDuringAnUpdateGiveOneNotice(data) {
        var host = makeTree(data.selection)
        var model = data.selection ? "selectModel" : "addressbookModel"
        fakes.setResult(model, "isEnterUpdate", true)
        var target = row(host.item, "Extern Contact")
        mouseDoubleClickSequence(target, 100, 28)
        var dialog = appUi.confirmDialog
        verify(dialog)
        compare(dialog.content, updating)
        compare(dialog.parent, host.contentItem)
        verify(host.item.showUpdateDialog)
        mouseClick(target, 100, 28)
        compare(appUi.confirmDialog, dialog)
        verify(!gate.seen("Close confirm dialog before open another one"))
        compare(calls(model, "expand").length, 0)
        compare(calls("addressbookDetailModel").length, 0)
        compare(calls("dialogListModel").length, 0)
        dialog.accept()
        tryVerify(function() { return !host.item.showUpdateDialog })
    }

    function test_doubleClick_data() {
        return [
            { tag: "staff", path: ["Acme"], name: "Cy", method: "activateP2PDialog", account: 43 },
            { tag: "friend", path: ["Extern Contact"], name: "Fay", method: "activateP2PDialog", account: 55 },
            { tag: "group", path: ["Group Chat"], name: "Team", method: "activateGroupDialog", account: 7 },
            { tag: "oneself", path: ["Acme"], name: "Me", notice: "自己不能给自己发送消息！" }
        ]
    }

    function test_doubleClick(data) {
        var host = makeTree()
        var tree = host.item
        data.path.forEach(function(name) { click(tree, name) })
        host.middlepanel = 1
        mouseDoubleClickSequence(row(tree, data.name), 100, 28)
        var opened = calls("dialogListModel")
        if (data.notice) {
            compare(appUi.confirmDialog.content, data.notice)
            compare(opened.length, 0)
            compare(host.middlepanel, 1)
            compare(host.rightSource, "qrc:/ContactPanel.qml")
            appUi.confirmDialog.accept()
            return
        }
        compare(opened.length, 1)
        compare(opened[0].method, data.method)
        compare(opened[0].args, [data.account])
        compare(host.middlepanel, 0)
        compare(host.rightSource, "qrc:/ConversationPage.qml")
    }

    // In selection mode a click only expands or collapses; the check boxes pick entries.
    function test_selectionModeTicks() {
        var host = makeTree(true)
        var tree = host.item
        click(tree, "Acme")
        click(tree, "Sales")
        showsRows(tree, ["Group Chat", "Extern Contact", "Acme", "Sales", "Ann", "Bo", "Me", "Cy"])
        compare(calls("addressbookDetailModel").length, 0)
        compare(tree.activeItemId, undefined)
        compare(part(row(tree, "Sales"), "checkImage").visible, false)
        compare(String(part(row(tree, "Me"), "checkImage").source), "qrc:/uncheckbox.svg")
        compare(String(part(row(tree, "Cy"), "checkImage").source), "qrc:/checkbox.svg")
        compare(row(tree, "Cy").onlyid, "1*43")

        mouseClick(part(row(tree, "Me"), "checkImage"))
        compare(host.checkedArrLength, 0)
        mouseClick(part(row(tree, "Cy"), "checkImage"))
        mouseClick(part(row(tree, "Bo"), "checkImage"))
        compare(host.checkedArrLength, 2)
        compare(host.checkedArr[0], { name: "Cy", id: "1*43", account: 43, activated: true, type: 1,
                                      portimg: "qrc:/defaultport.png" })
        compare(host.checkedArr[1].activated, false)
        compare(String(part(row(tree, "Cy"), "checkImage").source), "qrc:/checkedbox.svg")
        compare(String(part(row(tree, "Ann"), "checkImage").source), "qrc:/checkbox.svg")

        mouseClick(part(row(tree, "Cy"), "checkImage"))
        compare(host.checkedArrLength, 1)
        compare(host.checkedArr.map(function(entry) { return entry.id }), ["1*0"])
        compare(String(part(row(tree, "Cy"), "checkImage").source), "qrc:/checkbox.svg")
        compare(part(row(tree, "Cy"), "lightbackground").visible, false)
    }

    // After scrolling, the light follows the pointer's row in the content.
    function test_hoverFollowsTheScrollOffset() {
        var many = []
        for (var i = 0; i < 12; ++i)
            many.push({ name: "P" + i, type: 0, account: 100 + i })
        fakes.setRows("addressbookModel", many)
        var host = createTemporaryObject(mainHost, testCase, {
            source: "qrc:/parts/AddressBook.qml",
            properties: { datamodel: fakes.object("addressbookModel"), width: 400, height: 300 }
        })
        var tree = host.item
        waitForRendering(host.contentItem)
        tree.flickableItem.contentY = 56 * 3 + 20
        waitForRendering(host.contentItem)
        compare(tree.scrollheight, 56 * 3 + 20)
        mouseMove(tree, 100, 10)
        mouseMove(tree, 100, 100)
        var lit = rows(tree).filter(function(r) { return part(r, "hoverbackground").visible })
        compare(lit.map(function(r) { return r.name }), ["P5"])
        mouseMove(tree, 100, 250)
        lit = rows(tree).filter(function(r) { return part(r, "hoverbackground").visible })
        compare(lit.map(function(r) { return r.name }), ["P7"])
    }

    Component {
        id: mainHost
        MainWindowHost { }
    }

    Component {
        id: selectHost
        SelectWindowHost { }
    }
}
