import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The flat contact list of the selection window and the contact card window.
ScreenTestCase {
    id: testCase
    name: "Contacts"
    width: 400
    height: 300
    when: windowShown

    function initScreen() {
        fakes.set("profileModel", "account", 1000)
    }

    function descendants(item, objectName, found) {
        var children = item.contentItem ? [item.contentItem] : item.children
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (child.objectName === objectName)
                found.push(child)
            descendants(child, objectName, found)
        }
        return found
    }

    function find(item, objectName) {
        var found = descendants(item, objectName, [])
        verify(found.length > 0, objectName)
        return found[0]
    }

    function listRow(list, name) {
        var found = descendants(list, "normalItem", []).filter(function(row) { return row.name === name })
        verify(found.length === 1, "row " + name)
        return found[0]
    }

    function members() {
        return [
            { name: "Cy", id: 43, dialog_type: 1, portrait: "", active: true, owner: false },
            { name: "Bo", id: 44, dialog_type: 1, portrait: "qrc:/defaultGrpPort.png", active: false, owner: false },
            { name: "Olga", id: 45, dialog_type: 1, portrait: "", active: true, owner: true }
        ]
    }

    // A tree and a flat list side by side in one selection window, sharing its picks.
    function makeLists() {
        fakes.setRows("selectModel", [{ name: "Cy", type: 0, account: 43, staff: 7, enterprise: 9 }])
        fakes.setRows("groupDetailModel", members())
        var host = createTemporaryObject(selectHost, testCase, {
            source: "qrc:/parts/AddressBook.qml",
            properties: { datamodel: fakes.object("selectModel"), hascheckbox: true, width: 400, height: 100 }
        })
        host.item.hascheckedarr = host.checkedArr
        var list = host.createPart("qrc:/parts/NormalContactList.qml", {
            datamodel: fakes.object("groupDetailModel"), hascheckbox: true,
            hascheckedarr: host.checkedArr, y: 100, width: 400, height: 200
        })
        waitForRendering(host.contentItem)
        return { host: host, tree: host.item, list: list }
    }

    function test_flatListRows() {
        var lists = makeLists()
        var cy = listRow(lists.list, "Cy")
        compare(cy.height, 56)
        compare(cy.onlyid, "1*43")
        compare(find(cy, "unactivated").visible, false)
        compare(find(listRow(lists.list, "Bo"), "unactivated").visible, true)
        compare(find(listRow(lists.list, "Bo"), "unactivated").text, "未激活")
        compare(String(find(cy, "checkImage").source), "qrc:/checkbox.svg")
        // The owner's box is bordered and cannot be clicked.
        var olga = listRow(lists.list, "Olga")
        var box = find(olga, "ownerBox")
        compare(box.visible, true)
        compare(box.border.width, 1)
        compare(box.border.color, "#b2b2b2")
        compare(find(olga, "checkImage").visible, false)
        compare(find(cy, "ownerBox").visible, false)
        mouseClick(box)
        compare(lists.host.checkedArrLength, 0)
    }

    function test_tickInTheTreeUntickInTheList() {
        var lists = makeLists()
        var treeRow = descendants(lists.tree, "treeitemlist", []).filter(function(row) {
            return row.visible && row.name === "Cy"
        })[0]
        mouseClick(find(treeRow, "checkImage"))
        compare(lists.host.checkedArrLength, 1)
        var cy = listRow(lists.list, "Cy")
        compare(String(find(cy, "checkImage").source), "qrc:/checkedbox.svg")

        mouseClick(find(cy, "checkImage"))
        compare(lists.host.checkedArr, [])
        compare(lists.host.checkedArrLength, 0)
        compare(String(find(treeRow, "checkImage").source), "qrc:/checkbox.svg")

        mouseClick(find(listRow(lists.list, "Bo"), "checkImage"))
        compare(lists.host.checkedArr, [{ name: "Bo", account: 44, activated: false, id: "1*44",
                                          portimg: "qrc:/defaultGrpPort.png" }])
        mouseClick(find(cy, "checkImage"))
        compare(lists.host.checkedArr[1].portimg, "qrc:/defaultport.png")
        compare(lists.host.checkedArrLength, 2)
        compare(String(find(treeRow, "checkImage").source), "qrc:/checkedbox.svg")
    }

    // The card over the test's window, opened as the screens open it.
    function openCard(properties, model) {
        var card = {}
        fakes.set("contactDetailModel", "mainName", "Cy Young")
        for (var key in model)
            fakes.set("contactDetailModel", key, model[key])
        appUi.createContactsWindow(properties, testCase.Window.window)
        card = appUi.dynamicWindows.contactsWindow
        verify(card)
        waitForRendering(card.contentItem)
        return card
    }

    function closed() {
        return !appUi.dynamicWindows.contactsWindow
    }

    function test_cardWindow() {
        var card = openCard({ accountId: "43" }, {})
        compare(card.realWidth, 512)
        compare(card.realHeight, 424)
        compare(card.width, 514)
        compare(card.height, 426)
        compare(card.modality, Qt.WindowModal)
        compare(card.resizable, false)
        compare(find(card, "mainNameText").text, "Cy Young")
        compare(find(card, "nickNameText").visible, false)
        compare(find(card, "sendButton").visible, true)
        fakes.set("contactDetailModel", "otherName", "Cy")
        compare(find(card, "nickNameText").visible, true)
        compare(find(card, "nickNameText").text, "昵称：Cy")
        compare(find(card, "sendButton").btnText, "发消息")
        appUi.closeDynamicWindows("contactsWindow")
    }

    function test_sendMessageHidden_data() {
        return [
            { tag: "someone", account: "43", panelType: 1, shown: true },
            { tag: "oneself", account: "1000", panelType: 1, shown: false },
            { tag: "panel type 2", account: "43", panelType: 2, shown: false }
        ]
    }

    function test_sendMessageHidden(data) {
        var card = openCard({ accountId: data.account }, { panelType: data.panelType })
        compare(find(card, "sendButton").visible, data.shown)
        compare(card.hideMessageBtn(), !data.shown)
        appUi.closeDynamicWindows("contactsWindow")
    }

    function test_sendMessage_data() {
        return [
            { tag: "into the panel", panel: true, opens: true },
            { tag: "without a panel", panel: false, opens: true },
            { tag: "the active partner", panel: true, active: 43, opens: false }
        ]
    }

    function test_sendMessage(data) {
        var panel = createTemporaryQmlObject("import QtQuick 2.11; Loader { active: false }", testCase)
        if (data.active) {
            fakes.set("dialogModel", "activeType", 1)
            fakes.set("dialogModel", "activeId", data.active)
        }
        var card = openCard({ accountId: "43", messagePanel: data.panel ? panel : null }, {})
        mouseClick(find(card, "sendButton"))
        verify(closed())
        var opened = fakes.calls("dialogListModel", "activateP2PDialog")
        compare(opened.length, data.opens ? 1 : 0)
        if (data.opens)
            compare(opened[0].args, [43])
        compare(String(panel.source), data.opens && data.panel ? "qrc:/ConversationPage.qml" : "")
    }

    function test_portraitOpensTheMediaWindow_data() {
        return [
            { tag: "with a portrait", portrait: "qrc:/defaultGrpPort.png", opens: true },
            { tag: "without one", portrait: "", opens: false }
        ]
    }

    function test_portraitOpensTheMediaWindow(data) {
        appUi.dynamicComponents.mediaWindow = mediaStandIn
        var card = openCard({ accountId: "43" }, { portrait: data.portrait })
        var area = find(card, "portraitArea")
        compare(area.enabled, data.opens)
        mouseClick(area)
        var media = appUi.dynamicWindows.mediaWindow
        if (!data.opens) {
            verify(!media)
            verify(!closed())
            appUi.closeDynamicWindows("contactsWindow")
            return
        }
        verify(media)
        compare(media.message, { normalContentType: -1, permission: 2,
                                 attachment: { width: 330, height: 330, path: "" } })
        verify(closed())
        appUi.closeDynamicWindows("mediaWindow")
    }

    Component {
        id: selectHost
        SelectWindowHost { }
    }

    Component {
        id: mediaStandIn
        SecondaryWindow {
            property var message
        }
    }
}
