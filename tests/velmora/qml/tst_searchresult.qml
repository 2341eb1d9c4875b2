import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The search hits on the fake search models: which model each search reads, the status
// notes, opening a conversation from the main window's search, ticking hits in a selection
// window beside its tree, and the contact card of the group member search.
ScreenTestCase {
    id: testCase
    name: "SearchResult"
    width: 300
    height: 200
    when: windowShown

    readonly property url searchLoader: Qt.resolvedUrl("../../support/screens/qml/ScreenTest/SearchLoader.qml")

    function initScreen() {
        fakes.set("profileModel", "account", 1000)
    }

    function cleanupScreen() {
        appUi.closeConfirmDialog()
        appUi.closeDynamicWindows()
        wait(0)
    }

    // Ann (42), one's own account (1000) and an unactivated Bo (0), in two sections, as the
    // model gives them: names and numbers escaped with the matches marked, sectors as named.
    function staffHits() {
        return [
            { search_name: "A<font color=\"#FF5722\">n</font>n", account_id: 42, portrait: "", sector: "R&D <Sales>",
              mobile: "<font color=\"#FF5722\">138</font>00001111", title: "Acme", dialog_type: 1,
              mobile_show: true, active: true },
            { search_name: "&lt;b&gt;Me &amp; co", account_id: 1000, portrait: "", sector: "Board & <HQ>",
              mobile: "139", title: "Acme", dialog_type: 1, mobile_show: false, active: true },
            { search_name: "Bo", account_id: 0, portrait: "", sector: "Sales", mobile: "", title: "我的好友",
              dialog_type: 1, mobile_show: false, active: false }
        ]
    }

    // A group's members come by their plain names.
    function groupHits() {
        return [
            { search_name: "Cy & <Co>", account_id: 43, portrait: "", dialog_type: 1, active: true },
            { search_name: "Me", account_id: 1000, portrait: "", dialog_type: 1, active: true }
        ]
    }

    // The list in a host: a selection window for the picking searches, else a main window.
    function openList(type, text, hostProperties) {
        var properties = hostProperties || {}
        properties.source = searchLoader
        properties.width = 300
        properties.height = 400
        properties.properties = { searchtxt: text === undefined ? "An" : text,
                                  hascheckbox: type !== 5 && type !== 6, searchfrom: type,
                                  width: 300, height: 400 }
        var host = createTemporaryObject(type === 5 || type === 6 ? mainHost : selectHost, testCase,
                                         properties)
        waitForRendering(host.contentItem)
        return host
    }

    function list(host) {
        return findNamed(host.item.item, "searchlistView")
    }

    function hit(host, account) {
        var found = findAllNamed(list(host), "hit").filter(function(row) { return row.accountId === account })
        verify(found.length === 1, "hit " + account)
        return found[0]
    }

    function finishedSearch() {
        fakes.setRows("staffSearchingModel", staffHits())
        fakes.setRows("groupSearchingModel", groupHits())
        fakes.set("staffSearchingModel", "searchStatus", 1)
    }

    function test_modelAndBarredHits_data() {
        return [
            { tag: "forward", type: 0, model: "staffSearchingModel", bars: "forwardModel", barred: [42] },
            { tag: "new group", type: 1, model: "staffSearchingModel", bars: "selectModel", barred: [42] },
            { tag: "add members", type: 3, model: "staffSearchingModel", bars: "AddGroupModel", barred: [42] },
            { tag: "group members", type: 4, model: "groupSearchingModel", barred: [1000] },
            { tag: "main window", type: 5, model: "staffSearchingModel", barred: [] },
            { tag: "member search", type: 6, model: "groupSearchingModel", barred: [] }
        ]
    }

    function test_modelAndBarredHits(data) {
        finishedSearch()
        // Each selection model bars Ann; only the type's own one is asked.
        var models = ["forwardModel", "selectModel", "AddGroupModel"]
        for (var i = 0; i < models.length; ++i)
            fakes.setResult(models[i], "isUnSelectable", function(account) { return account === 42 })
        var host = openList(data.type)
        var view = list(host)
        compare(view.model, fakes.object(data.model))
        verify(view.visible)
        var hits = findAllNamed(view, "hit")
        compare(hits.length, data.model === "groupSearchingModel" ? 2 : 3)
        var barred = hits.filter(function(row) { return row.unavailablechecked })
                         .map(function(row) { return row.accountId })
        compare(barred, data.barred)
        for (i = 0; i < models.length; ++i)
            compare(fakes.calls(models[i], "isUnSelectable").length > 0, models[i] === data.bars, models[i])
        var selection = data.type !== 5 && data.type !== 6
        hits.forEach(function(row) {
            var image = findNamed(row, "checkImage")
            compare(image.visible, selection)
            if (selection)
                compare(String(image.source), row.unavailablechecked ? "qrc:/uncheckbox.svg" : "qrc:/checkbox.svg")
        })
        // Staff hits come in sections; a group's members have none.
        compare(findAllNamed(view, "sectionHead").length, data.model === "staffSearchingModel" ? 2 : 0)
    }

    function test_statusNotes_data() {
        return [
            { tag: "empty text", text: "", status: 1, rows: true, list: false, searching: false, none: false },
            { tag: "empty text while searching", text: "", status: 0, rows: false,
              list: false, searching: false, none: false },
            { tag: "running", text: "An", status: 0, rows: false, list: false, searching: true, none: false },
            { tag: "running with old rows", text: "An", status: 0, rows: true,
              list: false, searching: true, none: false },
            { tag: "no hits", text: "An", status: 1, rows: false, list: false, searching: false, none: true },
            { tag: "hits", text: "An", status: 1, rows: true, list: true, searching: false, none: false }
        ]
    }

    function test_statusNotes(data) {
        if (data.rows)
            fakes.setRows("staffSearchingModel", staffHits())
        fakes.set("staffSearchingModel", "searchStatus", data.status)
        var host = openList(5, data.text)
        var page = host.item.item
        compare(list(host).visible, data.list)
        compare(findNamed(page, "searching").visible, data.searching)
        compare(findNamed(page, "noResult").visible, data.none)
        if (data.searching)
            compare(findNamed(page, "searching").children[1].text, "搜索中...")
        if (data.none)
            compare(findNamed(page, "noResult").children[1].text, "无搜索结果")
    }

    // The text a hit shows, as a person reads it: it takes the width of the plain text in
    // the same font. Markup shown raw, or a plain name read as markup, takes another.
    function test_shownTexts_data() {
        return [
            { tag: "marked name", type: 5, number: false, account: 42, line: "hitName", shown: "Ann" },
            { tag: "escaped name", type: 1, number: false, account: 1000, line: "hitName", shown: "<b>Me & co" },
            { tag: "marked number", type: 1, number: true, account: 42, line: "secondLine", shown: "13800001111" },
            { tag: "marked number, main search", type: 5, number: true, account: 42, line: "secondLine",
              shown: "13800001111" },
            { tag: "sector", type: 5, number: false, account: 42, line: "secondLine", shown: "R&D <Sales>" },
            { tag: "sector of a hidden number", type: 3, number: true, account: 1000, line: "secondLine",
              shown: "Board & <HQ>" },
            { tag: "member", type: 6, number: false, account: 43, line: "hitName", shown: "Cy & <Co>" },
            { tag: "member to pick", type: 4, number: true, account: 43, line: "hitName", shown: "Cy & <Co>" }
        ]
    }

    function test_shownTexts(data) {
        finishedSearch()
        fakes.setResult("staffSearchingModel", "getIsNumberStr", data.number)
        var shown = findNamed(hit(openList(data.type, "138"), data.account), data.line)
        verify(shown.visible)
        var plain = createTemporaryQmlObject("import QtQuick 2.11; Text { textFormat: Text.PlainText }", testCase)
        plain.renderType = shown.renderType
        plain.font = shown.font
        plain.text = data.shown
        verify(plain.contentWidth > 0)
        fuzzyCompare(shown.contentWidth, plain.contentWidth, 0.5)
        compare(shown.lineCount, 1)
    }

    // The list lies over its window's own content (the tree of a selection window, the
    // conversations of the main window): while a search runs or finds nothing, a click on it
    // reaches nothing beneath.
    function test_coversWhatLiesBeneath_data() {
        return [
            { tag: "running, selection", type: 1, status: 0, rows: false },
            { tag: "no hits, selection", type: 1, status: 1, rows: false },
            { tag: "running, main window", type: 5, status: 0, rows: false },
            { tag: "no hits, member search", type: 6, status: 1, rows: false },
            { tag: "below the hits, selection", type: 1, status: 1, rows: true }
        ]
    }

    function test_coversWhatLiesBeneath(data) {
        if (data.rows)
            finishedSearch()
        fakes.set("staffSearchingModel", "searchStatus", data.status)
        var host = openList(data.type)
        var beneath = createTemporaryQmlObject(
                    "import QtQuick 2.11; MouseArea { anchors.fill: parent; z: -1; property int clicks: 0;"
                    + " onClicked: ++clicks }", host.contentItem)
        waitForRendering(host.contentItem)
        for (var y = 20; y < 400; y += 60)
            mouseClick(host.contentItem, 150, y)
        compare(beneath.clicks, 0)
        // A click beside the list still reaches what lies there.
        host.item.width = 200
        mouseClick(host.contentItem, 250, 200)
        compare(beneath.clicks, 1)
    }

    // A picked hit keeps the name a person read in the list.
    function test_pickedNames_data() {
        return [
            { tag: "marked staff name", type: 1, account: 42, name: "Ann" },
            { tag: "escaped staff name", type: 3, account: 1000, name: "<b>Me & co" },
            { tag: "member", type: 4, account: 43, name: "Cy & <Co>" }
        ]
    }

    function test_pickedNames(data) {
        finishedSearch()
        var host = openList(data.type)
        mouseClick(findNamed(hit(host, data.account), "checkArea"))
        compare(host.checkedArrLength, 1)
        compare(host.checkedArr[0].name, data.name)
    }

    function test_mainSearchClick_data() {
        return [
            { tag: "someone", account: 42, opens: true, notice: false },
            { tag: "oneself", account: 1000, opens: false, notice: true },
            { tag: "unactivated", account: 0, opens: false, notice: false }
        ]
    }

    function test_mainSearchClick(data) {
        finishedSearch()
        var host = openList(5)
        host.middlepanel = 1
        mouseClick(hit(host, data.account))
        var opened = fakes.calls("dialogListModel", "activateP2PDialog")
        compare(opened.length, data.opens ? 1 : 0)
        if (data.opens)
            compare(opened[0].args, [42])
        compare(host.rightSource, data.opens ? "qrc:/ConversationPage.qml" : "")
        compare(host.middlepanel, data.opens ? 0 : 1)
        compare(!!appUi.confirmDialog, data.notice)
        if (data.notice)
            compare(appUi.confirmDialog.content, "自己不能给自己发送消息！")
    }

    function test_unactivatedFlag() {
        finishedSearch()
        var host = openList(5)
        var bo = findNamed(hit(host, 0), "unactivated")
        verify(bo.visible)
        compare(bo.text, "(未激活)")
        verify(bo.width > 0)
        verify(!findNamed(hit(host, 42), "unactivated").visible)
    }

    function test_returnOpensTheHighlightedHit_data() {
        return [
            { tag: "no hits", id: 0, type: 5, opens: false, notice: false },
            { tag: "oneself", id: 1000, type: 5, opens: false, notice: true },
            { tag: "someone", id: 42, type: 5, opens: true, notice: false },
            { tag: "other search", id: 42, type: 1, opens: false, notice: false }
        ]
    }

    function test_returnOpensTheHighlightedHit(data) {
        fakes.set("staffSearchingModel", "searchStatus", 1)
        fakes.set("staffSearchingModel", "chooseIndex", 2)
        fakes.setResult("staffSearchingModel", "id", function(index) { return index === 2 ? data.id : -1 })
        var host = openList(data.type)
        host.item.pressEvent()
        compare(fakes.calls("dialogListModel", "activateP2PDialog").length, data.opens ? 1 : 0)
        compare(!!appUi.confirmDialog, data.notice)
        if (data.type === 5)
            compare(host.rightSource, data.opens ? "qrc:/ConversationPage.qml" : "")
    }

    function test_ticking() {
        finishedSearch()
        fakes.setResult("selectModel", "isUnSelectable", function(account) { return account === 0 })
        var host = openList(1)
        var ann = hit(host, 42)
        mouseClick(findNamed(ann, "checkArea"))
        compare(host.checkedArrLength, 1)
        // The name is picked without the highlight's tags.
        compare(host.checkedArr, [{ name: "Ann", id: "1*42", account: 42, type: 1,
                                    activated: true, portimg: "qrc:/defaultport.png" }])
        compare(String(findNamed(ann, "checkImage").source), "qrc:/checkedbox.svg")
        mouseClick(findNamed(ann, "checkArea"))
        compare(host.checkedArr, [])
        compare(host.checkedArrLength, 0)
        compare(String(findNamed(ann, "checkImage").source), "qrc:/checkbox.svg")
        // A barred hit never changes the picks.
        var bo = hit(host, 0)
        mouseClick(findNamed(bo, "checkArea"))
        mouseClick(findNamed(bo, "checkImage"))
        compare(host.checkedArr, [])
        compare(host.checkedArrLength, 0)
    }

    // The tree of the same window ticked Ann before the search opened.
    function test_hitTickedByTheTree() {
        finishedSearch()
        var ticked = { name: "Ann", id: "1*42", account: 42, type: 1, activated: true,
                       portimg: "qrc:/defaultport.png" }
        var host = openList(1, "An", { checkedArr: [ticked], checkedArrLength: 1 })
        var ann = hit(host, 42)
        verify(ann.checked)
        compare(String(findNamed(ann, "checkImage").source), "qrc:/checkedbox.svg")
        mouseClick(findNamed(ann, "checkArea"))
        compare(host.checkedArr, [])
        compare(host.checkedArrLength, 0)
        verify(!ann.checked)
        // A tick elsewhere in the window shows here.
        host.checkedArr.push(ticked)
        host.checkedArrLength = 1
        verify(ann.checked)
    }

    function test_memberAvatarOpensTheCard_data() {
        return [
            { tag: "member", cancelled: false },
            { tag: "deregistered", cancelled: true }
        ]
    }

    function test_memberAvatarOpensTheCard(data) {
        finishedSearch()
        var activatedBeforeAsked = -1
        fakes.setResult("dialogFunc", "isCancellationUser", function(account) {
            activatedBeforeAsked = fakes.calls("contactDetailModel", "activateContactPanel").length
            return data.cancelled
        })
        var host = openList(6)
        mouseClick(findNamed(hit(host, 43), "avatarArea"))
        compare(fakes.calls("dialogFunc", "isCancellationUser")[0].args, [43])
        compare(activatedBeforeAsked, 0)
        var activated = fakes.calls("contactDetailModel", "activateContactPanel")
        compare(activated.length, data.cancelled ? 0 : 1)
        var card = appUi.dynamicWindows.contactsWindow
        compare(!!card, !data.cancelled)
        if (data.cancelled)
            return
        compare(activated[0].args, [43])
        compare(card.accountId, "43")
        compare(card.messagePanel, host.contentItem.children[0])
    }

    // The hit the search field's keys choose is drawn in the hover's grey, and no other; the
    // picking searches draw none.
    function test_chosenHitIsDrawn_data() {
        return [
            { tag: "first", type: 5, index: 0, drawn: [42] },
            { tag: "second", type: 5, index: 1, drawn: [1000] },
            { tag: "third, in another section", type: 5, index: 2, drawn: [0] },
            { tag: "picking search", type: 1, index: 1, drawn: [] }
        ]
    }

    function test_chosenHitIsDrawn(data) {
        finishedSearch()
        fakes.set("staffSearchingModel", "chooseIndex", data.index)
        var host = openList(data.type)
        var accounts = [42, 1000, 0]
        var drawn = accounts.filter(function(account) {
            var background = hit(host, account).color
            verify(Qt.colorEqual(background, "#E5E5E5") || Qt.colorEqual(background, "#FFFFFF"), String(background))
            return Qt.colorEqual(background, "#E5E5E5")
        })
        compare(drawn, data.drawn)
        // Moved on by the field's keys, the drawing follows.
        fakes.set("staffSearchingModel", "chooseIndex", (data.index + 1) % 3)
        var next = hit(host, accounts[(data.index + 1) % 3])
        compare(Qt.colorEqual(next.color, "#E5E5E5"), data.type === 5)
    }

    // Moved past the rows in view, the chosen hit scrolls into view, and back again.
    function test_chosenHitStaysInView() {
        var rows = []
        for (var i = 0; i < 14; ++i)
            rows.push({ search_name: "P" + i, account_id: 100 + i, portrait: "", sector: "S", mobile: "",
                        title: "Acme", dialog_type: 1, mobile_show: false, active: true })
        fakes.setRows("staffSearchingModel", rows)
        fakes.set("staffSearchingModel", "searchStatus", 1)
        var host = openList(5)
        var view = list(host)
        var steps = [12, 13, 0]
        for (var s = 0; s < steps.length; ++s) {
            fakes.set("staffSearchingModel", "chooseIndex", steps[s])
            var row = null
            tryVerify(function() {
                row = findAllNamed(view, "hit").filter(function(r) { return r.accountId === 100 + steps[s] })[0]
                return !!row
            }, 2000, "row " + steps[s])
            var top = row.mapToItem(view, 0, 0).y
            verify(top >= 0 && top + row.height <= view.height + 0.5, "row " + steps[s] + " at " + top)
            verify(Qt.colorEqual(row.color, "#E5E5E5"))
        }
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
