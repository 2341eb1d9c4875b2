import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The selection window of each kind on the fake trees, member list and search models:
// what it picks from, the three views of the picks, and what each confirmation calls.
ScreenTestCase {
    id: testCase
    name: "SelectWindow"
    width: 300
    height: 200
    when: windowShown

    readonly property var models: ({ 0: "forwardModel", 1: "selectModel", 3: "AddGroupModel",
                                     4: "groupDetailModel" })

    function initScreen() {
        fakes.set("profileModel", "account", 1000)
        fakes.set("dialogModel", "activeType", 2)
        fakes.set("dialogModel", "activeId", 7)
        var tree = [
            { name: "Ann", type: 0, account: 42 },
            { name: "Team", type: 2, account: 8 },
            { name: "Bo", type: 0, account: 43, active: false }
        ]
        for (var kind in models) {
            if (kind !== "4")
                fakes.setRows(models[kind], tree)
        }
        fakes.setRows("groupDetailModel", [
            { name: "Me", id: 1000, owner: true, dialog_type: 1, active: true },
            { name: "Ann", id: 42, owner: false, dialog_type: 1, active: true }
        ])
    }

    function cleanupScreen() {
        appUi.closeConfirmDialog()
        appUi.closeDynamicWindows()
        wait(0)
    }

    function open(kind, extra) {
        var properties = { from: kind, messId: "m9" }
        for (var key in extra || {})
            properties[key] = extra[key]
        appUi.createSelectWindow(properties, null)
        var window = appUi.dynamicWindows.selectWindow
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    // Picks made directly, for the confirmation tests.
    function pick(window, entries) {
        for (var i = 0; i < entries.length; ++i)
            window.checkedArr.push(entries[i])
        window.checkedArrLength = window.checkedArr.length
    }

    function person(name, account) {
        return { name: name, id: "1*" + account, account: account, type: 1, activated: true,
                 portimg: "qrc:/defaultport.png" }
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

    function treeRow(window, name) {
        var found = []
        tryVerify(function() {
            found = descendants(findNamed(window, "leftView").item, "treeitemlist", []).filter(
                function(row) { return row.name === name && row.visible })
            return found.length === 1
        }, 2000, "tree row " + name)
        return found[0]
    }

    function tickIn(row) {
        mouseClick(descendants(row, "checkImage", [])[0])
    }

    function picked(window) {
        return findAllNamed(findNamed(window, "pickedList"), "picked").filter(function(row) {
            return row.visible
        })
    }

    function calls(fake, method) {
        return fakes.calls(fake, method)
    }

    function lastArgs(fake, method) {
        var found = calls(fake, method)
        verify(found.length > 0, method)
        return found[found.length - 1].args
    }

    function confirm(window) {
        mouseClick(findNamed(window, "confirmButton"))
    }

    function test_kinds_data() {
        return [
            { tag: "forward", from: 0, title: "转发", view: "parts/AddressBook.qml", ok: "确定",
              hint: "搜索联系人/好友/群聊", picking: 1 },
            { tag: "new group", from: 1, title: "新建群聊", view: "parts/AddressBook.qml", ok: "确定",
              hint: "搜索联系人/好友", picking: 1 },
            { tag: "add members", from: 3, title: "添加成员", view: "parts/AddressBook.qml", ok: "确定",
              hint: "搜索联系人/好友", picking: 1 },
            { tag: "delete members", from: 4, title: "删除成员", view: "parts/NormalContactList.qml",
              ok: "删除", hint: "搜索联系人/好友", picking: 0 }
        ]
    }

    function test_kinds(data) {
        var window = open(data.from)
        compare(findNamed(window, "title").text, data.title)
        compare(window.datamodel, fakes.object(models[data.from]))
        var view = findNamed(window, "leftView")
        compare(String(view.source), "qrc:/" + data.view)
        compare(view.item.hascheckbox, true)
        compare(view.item.datamodel, window.datamodel)
        compare(findNamed(window, "searchField").placeholderText, data.hint)
        compare(calls("addressbookModel", "setEnterInterface").length, data.picking)
        compare(findNamed(window, "groupNameField").visible, data.from === 1)
        // Nothing picked: the confirmation is off and "Clear" hidden.
        var button = findNamed(window, "confirmButton")
        compare(button.btnText, data.ok)
        compare(button.btnDisabled, true)
        compare(findNamed(window, "clearPicks").visible, false)
        compare(findNamed(window, "cancelButton").btnText, "取 消")
        compare(findNamed(window, "pickedCount").text, "已选择联系人(0)")
        confirm(window)
        verify(appUi.dynamicWindows.selectWindow === window)
        compare(calls("dialogModel", "forwardMessage").length + calls("groupModel", "createGroup").length
                + calls("groupModel", "addGroupMembers").length, 0)
    }

    function test_treeAndHitsShareOneEntry() {
        var window = open(1)
        var ann = treeRow(window, "Ann")
        tickIn(ann)
        compare(window.checkedArrLength, 1)
        compare(picked(window).length, 1)
        compare(findNamed(picked(window)[0], "pickedName").text, "Ann")
        compare(findNamed(window, "clearPicks").visible, true)
        compare(findNamed(window, "confirmButton").btnDisabled, false)
        // The same person among the hits shows ticked: still one entry.
        fakes.setRows("staffSearchingModel", [
            { search_name: "A<font color=\"#FF5722\">n</font>n", account_id: 42, portrait: "", sector: "",
              mobile: "", title: "Acme", dialog_type: 1, mobile_show: false, active: true }
        ])
        fakes.set("staffSearchingModel", "searchStatus", 1)
        findNamed(window, "searchField").text = "An"
        tryVerify(function() { return findNamed(window, "searchresult").status === Loader.Ready })
        compare(lastArgs("staffSearchingModel", "search"), ["An", 1])
        var hit = findNamed(findNamed(window, "searchresult").item, "hit")
        verify(hit.checked)
        compare(window.checkedArrLength, 1)
        // Removing it on the right unticks it in both views.
        mouseClick(findNamed(picked(window)[0], "removePick"))
        compare(window.checkedArrLength, 0)
        compare(window.checkedArr, [])
        verify(!hit.checked)
        verify(!ann.checked)
        compare(String(descendants(ann, "checkImage", [])[0].source), "qrc:/checkbox.svg")
        compare(picked(window).length, 0)
    }

    function test_clearEmptiesThePicks() {
        var window = open(0)
        tickIn(treeRow(window, "Ann"))
        tickIn(treeRow(window, "Team"))
        compare(findNamed(window, "pickedCount").text, "已选择联系人(2)")
        mouseClick(findNamed(window, "clearPicks"))
        compare(window.checkedArrLength, 0)
        compare(picked(window).length, 0)
        verify(!treeRow(window, "Ann").checked)
    }

    function test_forwardKeepsThePickOrder() {
        var window = open(0)
        tickIn(treeRow(window, "Team"))
        tickIn(treeRow(window, "Ann"))
        var gone = watch(window)
        confirm(window)
        compare(lastArgs("dialogModel", "forwardMessage"), ["m9", [8, 42], [2, 1]])
        compare(lastArgs("addressbookModel", "setEnterInterface"), [false])
        tryVerify(function() { return gone.gone })
    }

    function test_badGroupName_data() {
        return [
            { tag: "empty", name: "", notice: "群名称不能为空" },
            { tag: "blank", name: "   ", notice: "群名称不能为空" },
            { tag: "slash", name: "a/b", notice: "输入中包含/ \\ %或表情，请更换" },
            { tag: "percent", name: "a%", notice: "输入中包含/ \\ %或表情，请更换" },
            { tag: "emoji U+1F914", name: "hm\uD83E\uDD14", notice: "输入中包含/ \\ %或表情，请更换" }
        ]
    }

    function test_badGroupName(data) {
        var window = open(1)
        pick(window, [person("Ann", 42)])
        findNamed(window, "groupNameField").text = data.name
        confirm(window)
        verify(appUi.confirmDialog)
        compare(appUi.confirmDialog.content, data.notice)
        compare(calls("groupModel", "createGroup").length, 0)
        verify(appUi.dynamicWindows.selectWindow === window)
        verify(findNamed(window, "groupNameField").activeFocus)
    }

    function test_createGroup() {
        var window = open(1)
        pick(window, [person("Ann", 42), person("Cy", 44)])
        findNamed(window, "groupNameField").text = " Crew "
        var gone = watch(window)
        confirm(window)
        compare(lastArgs("groupModel", "createGroup"), ["Crew", ["42", "44"]])
        // The window waits for the service's answer: a refusal keeps it with its picks.
        verify(fakes.emitSignal("groupModel", "groupOperationFinished", [false]))
        wait(0)
        verify(!gone.gone)
        verify(appUi.dynamicWindows.selectWindow === window)
        compare(findNamed(window, "groupNameField").text, " Crew ")
        confirm(window)
        verify(fakes.emitSignal("groupModel", "groupOperationFinished", [true]))
        tryVerify(function() { return gone.gone })
    }

    function test_groupNameWeight_data() {
        return [
            { tag: "16 CJK", text: "一二三四五六七八九十一二三四五六", kept: 16, tip: false },
            { tag: "17 CJK", text: "一二三四五六七八九十一二三四五六七", kept: 16, tip: true },
            { tag: "33 Latin", text: "abcdefghijklmnopqrstuvwxyz0123456", kept: 32, tip: true }
        ]
    }

    function test_groupNameWeight(data) {
        var window = open(1)
        var field = findNamed(window, "groupNameField")
        field.text = data.text
        compare(field.text, data.text.substring(0, data.kept))
        compare(window.groupname, field.text)
        compare(window.limitTip.visible, data.tip)
    }

    function test_addMembers_data() {
        return [
            { tag: "owner", owner: true, mode: 0, call: "addGroupMembers", notice: false },
            { tag: "member, owner confirms", owner: false, mode: 1, call: "", notice: true },
            { tag: "member, open invitations", owner: false, mode: 2, call: "inviteGroupMembers", notice: false },
            { tag: "member, closed group", owner: false, mode: 0, call: "", notice: false }
        ]
    }

    function test_addMembers(data) {
        fakes.set("groupDetailModel", "isOwner", data.owner)
        fakes.set("groupDetailModel", "groupInviteMode", data.mode)
        var window = open(3)
        pick(window, [person("Ann", 42)])
        var gone = watch(window)
        confirm(window)
        if (data.call) {
            wait(0)
            verify(!gone.gone, "closed before the service answered")
            verify(fakes.emitSignal("groupModel", "groupOperationFinished", [true]))
        }
        tryVerify(function() { return gone.gone })
        var all = ["addGroupMembers", "inviteGroupMembers", "inviteGroupMembersByConfirm"]
        for (var i = 0; i < all.length; ++i)
            compare(calls("groupModel", all[i]).length, all[i] === data.call ? 1 : 0, all[i])
        if (data.call)
            compare(lastArgs("groupModel", data.call), [7, ["42"]])
        var notice = appUi.dynamicWindows.addMemberNoticeWindow
        compare(!!notice, data.notice)
        if (data.notice) {
            compare(notice.groupId, 7)
            compare(notice.groupMember, [42])
        }
    }

    function test_removalQuestion_data() {
        var five = ["A", "B", "C", "D", "E"]
        return [
            { tag: "three", names: five.slice(0, 3), question: "确定要删除群成员A、B、C？" },
            { tag: "four", names: five.slice(0, 4), question: "确定要删除群成员A、B、C...等4人？" },
            { tag: "five", names: five, question: "确定要删除群成员A、B、C...等5人？" },
            { tag: "markup in a name", names: ["<img src=x>"],
              question: "确定要删除群成员&lt;img src=x&gt;？" }
        ]
    }

    function test_removalQuestion(data) {
        var window = open(4)
        pick(window, data.names.map(function(name, i) { return person(name, 50 + i) }))
        confirm(window)
        compare(appUi.confirmDialog.content, data.question)
        compare(appUi.confirmDialog.cancelEnabled, true)
        compare(findNamed(picked(window)[0], "pickedName").text, data.names[0])
        compare(findNamed(picked(window)[0], "pickedName").textFormat, Text.PlainText)
        compare(calls("groupModel", "removeGroupMembers").length, 0)
        // Declined: the window stays; accepted: the members go and it closes.
        appUi.confirmDialog.reject()
        verify(appUi.dynamicWindows.selectWindow === window)
        confirm(window)
        var gone = watch(window)
        appUi.confirmDialog.accept()
        compare(lastArgs("groupModel", "removeGroupMembers")[0], 7)
        compare(lastArgs("groupModel", "removeGroupMembers")[1].length, data.names.length)
        tryVerify(function() { return gone.gone })
    }

    function test_memberSearchRunsOverTheGroup() {
        var window = open(4)
        findNamed(window, "searchField").text = "An"
        tryVerify(function() { return findNamed(window, "searchresult").status === Loader.Ready })
        compare(lastArgs("groupSearchingModel", "search"), ["An"])
        compare(calls("staffSearchingModel", "search").length, 0)
        findNamed(window, "searchField").text = " "
        tryVerify(function() { return findNamed(window, "searchresult").status === Loader.Null })
        compare(calls("groupSearchingModel", "search").length, 1)
    }

    // A hit's marked-up name is picked as the plain name; markup the model escaped shows as
    // text, never as an image.
    function test_hitNamesArePlainText() {
        var window = open(0)
        fakes.setRows("staffSearchingModel", [
            { search_name: "<font color=\"#FF5722\">&lt;img</font> src=x&gt;", account_id: 42, portrait: "",
              sector: "", mobile: "", title: "Acme", dialog_type: 1, mobile_show: false, active: true }
        ])
        fakes.set("staffSearchingModel", "searchStatus", 1)
        findNamed(window, "searchField").text = "img"
        tryVerify(function() { return findNamed(window, "searchresult").status === Loader.Ready })
        var hit = findNamed(findNamed(window, "searchresult").item, "hit")
        mouseClick(findNamed(hit, "checkArea"))
        compare(window.checkedArr[0].name, "<img src=x>")
        compare(findNamed(picked(window)[0], "pickedName").text, "<img src=x>")
    }

    function test_everyCloseEndsPicking_data() {
        return [
            { tag: "cancel" },
            { tag: "title close button" },
            { tag: "logout" }
        ]
    }

    function test_everyCloseEndsPicking(data) {
        var window = open(3)
        var gone = watch(window)
        compare(calls("addressbookModel", "setEnterInterface").length, 1)
        if (data.tag === "cancel")
            mouseClick(findNamed(window, "cancelButton"))
        else if (data.tag === "title close button")
            mouseClick(findChild(window, "CloseButton"))
        else
            appUi.closeDynamicWindows()
        tryVerify(function() { return gone.gone })
        compare(lastArgs("addressbookModel", "setEnterInterface"), [false])
    }

    // What is typed as the window appears lands in its first field: a new group's name, else
    // the search.
    function test_typingAsTheWindowOpens_data() {
        return [
            { tag: "new group", from: 1, field: "groupNameField" },
            { tag: "forward", from: 0, field: "searchField" },
            { tag: "delete members", from: 4, field: "searchField" }
        ]
    }

    function test_typingAsTheWindowOpens(data) {
        var window = open(data.from)
        activate(window)
        keyClick("K")
        keyClick("a")
        compare(findNamed(window, data.field).text, "Ka")
    }
}
