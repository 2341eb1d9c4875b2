import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The group settings panel in a main-window host, the mention list, the invitation window
// and the internal-group window, on the fake group models.
ScreenTestCase {
    id: testCase
    name: "GroupSetting"
    width: 300
    height: 200
    when: windowShown

    readonly property string refused: "输入中包含/ \\ %或表情，请更换"

    function cleanupScreen() {
        appUi.closeConfirmDialog()
        appUi.closeDynamicWindows()
        wait(0)
    }

    // The panel of group 7 (Ann the owner, Bo unactivated) in a 640-high host.
    function openPanel(model) {
        fakes.set("dialogModel", "activeType", 2)
        fakes.set("dialogModel", "activeId", 7)
        fakes.set("groupDetailModel", "groupName", "Team")
        for (var key in model || {})
            fakes.set("groupDetailModel", key, model[key])
        fakes.setRows("groupDetailModel", [
            { name: "Ann", id: 21, owner: true, portrait: "", active: true },
            { name: "Bo", id: 22, owner: false, portrait: "", active: false }
        ])
        var host = createTemporaryObject(mainHost, testCase, {
            source: "qrc:/GroupSetting.qml", height: 640, width: 300, crumb: 10,
            properties: { height: 640 }
        })
        tryVerify(function() { return host.item.memberList.footerItem !== null })
        return host
    }

    function calls(fake, method) {
        return fakes.calls(fake, method)
    }

    function lastArgs(fake, method) {
        var found = calls(fake, method)
        verify(found.length > 0, method)
        return found[found.length - 1].args
    }

    function startRenaming(panel) {
        mouseClick(findNamed(panel, "renameIcon"))
        verify(panel.renaming)
        return findNamed(panel, "newname")
    }

    function typeName(panel, text) {
        var field = startRenaming(panel)
        field.text = text
        keyClick(Qt.Key_Return)
        return field
    }

    function test_renameIcon_data() {
        return [
            { tag: "anyone may rename", ownerOnly: false, owner: false, shown: true },
            { tag: "owner only, a member", ownerOnly: true, owner: false, shown: false },
            { tag: "owner only, the owner", ownerOnly: true, owner: true, shown: true }
        ]
    }

    function test_renameIcon(data) {
        var panel = openPanel({ isOwnerModifyName: data.ownerOnly, isOwner: data.owner }).item
        compare(findNamed(panel, "renameIcon").visible, data.shown)
        compare(panel.editPermission, data.shown)
    }

    function test_refusedNames_data() {
        return [
            { tag: "empty", text: "   ", notice: "群名称不能为空" },
            { tag: "slash", text: "a/b", notice: refused },
            { tag: "backslash", text: "a\\b", notice: refused },
            { tag: "percent", text: "50%", notice: refused },
            { tag: "U+2600", text: "sun\u2600", notice: refused },
            { tag: "U+1F642", text: "hi\uD83D\uDE42", notice: refused },
            { tag: "U+1F914", text: "hm\uD83E\uDD14", notice: refused }
        ]
    }

    function test_refusedNames(data) {
        var host = openPanel()
        var panel = host.item
        activate(host)
        typeName(panel, data.text)
        verify(appUi.confirmDialog)
        compare(appUi.confirmDialog.content, data.notice)
        compare(appUi.confirmDialog.cancelEnabled, false)
        verify(panel.renaming)
        compare(calls("groupModel", "changeGroupName").length, 0)
        compare(findNamed(panel, "shownName").text, "Team")
        // Accepting gives the field the focus again.
        appUi.confirmDialog.accept()
        tryVerify(function() { return findNamed(panel, "newname").activeFocus })
        verify(panel.renaming)
    }

    function test_rename_data() {
        return [
            { tag: "same name", text: " Team ", called: false },
            { tag: "new name", text: " Crew ", called: true }
        ]
    }

    function test_rename(data) {
        var host = openPanel()
        var panel = host.item
        activate(host)
        typeName(panel, data.text)
        verify(!panel.renaming)
        verify(!appUi.confirmDialog)
        compare(calls("groupModel", "changeGroupName").length, data.called ? 1 : 0)
        if (data.called)
            compare(lastArgs("groupModel", "changeGroupName"), [7, "Crew"])
        compare(findNamed(panel, "shownName").text, data.text.trim())
    }

    function test_renamingStopsWhenPermissionGoes() {
        var panel = openPanel({ isOwnerModifyName: true, isOwner: true }).item
        startRenaming(panel)
        fakes.set("groupDetailModel", "isOwner", false)
        verify(!panel.renaming)
        compare(findNamed(panel, "renameIcon").visible, false)
    }

    function test_nameLength_data() {
        var cjk = "群聊名称测试一二三四五六七八九"
        return [
            { tag: "16 CJK", text: cjk + "十", kept: cjk + "十", tip: false },
            { tag: "17 CJK", text: cjk + "十百", kept: cjk + "十", tip: true },
            { tag: "32 Latin", text: "abcdefghijklmnopqrstuvwxyz012345", kept: "abcdefghijklmnopqrstuvwxyz012345", tip: false },
            { tag: "33 Latin", text: "abcdefghijklmnopqrstuvwxyz0123456", kept: "abcdefghijklmnopqrstuvwxyz012345", tip: true },
            { tag: "full width counts 2", text: "ａｂｃ" + "abcdefghijklmnopqrstuvwxyz", kept: "ａｂｃ" + "abcdefghijklmnopqrstuvwxyz", tip: false },
            { tag: "full width past the limit", text: "ａｂｃ" + "abcdefghijklmnopqrstuvwxyz0", kept: "ａｂｃ" + "abcdefghijklmnopqrstuvwxyz", tip: true }
        ]
    }

    function test_nameLength(data) {
        var panel = openPanel().item
        var field = startRenaming(panel)
        field.text = data.text
        compare(field.text, data.kept)
        var tip = panel.limitTip
        compare(tip.visible, data.tip)
        compare(tip.tip, "您的输入已达到上限")
        if (data.tip)
            tryCompare(tip, "visible", false, waitBound)
    }

    function test_header_data() {
        return [
            { tag: "member", owner: false, invite: 0, height: 56, add: false, remove: false },
            { tag: "member, invitations open", owner: false, invite: 1, height: 112, add: true, remove: false },
            { tag: "owner", owner: true, invite: 0, height: 168, add: true, remove: true }
        ]
    }

    function test_header(data) {
        var panel = openPanel({ isOwner: data.owner, groupInviteMode: data.invite }).item
        var list = panel.memberList
        compare(list.headerItem.height, data.height)
        compare(findNamed(list.headerItem, "addMember").visible, data.add)
        compare(findNamed(list.headerItem, "removeMember").visible, data.remove)
        compare(findNamed(list.footerItem, "setitem4").visible, data.owner)
        compare(findNamed(panel, "memberCount").text, "群成员(2)")
    }

    function test_memberRows() {
        var panel = openPanel().item
        var rows = findAllNamed(panel.memberList, "member")
        compare(rows.length, 2)
        compare(findNamed(rows[0], "ownerMark").visible, true)
        compare(findNamed(rows[0], "ownerMark").text, "群主")
        compare(findNamed(rows[0], "unactivated").visible, false)
        compare(findNamed(rows[1], "ownerMark").visible, false)
        compare(findNamed(rows[1], "unactivated").visible, true)
        compare(findNamed(rows[1], "unactivated").text, "(未激活)")
    }

    function test_memberPortrait_data() {
        return [
            { tag: "member", cancelled: false },
            { tag: "deregistered", cancelled: true }
        ]
    }

    function test_memberPortrait(data) {
        fakes.setResult("dialogFunc", "isCancellationUser", data.cancelled)
        var host = openPanel()
        mouseClick(findAllNamed(host.item.memberList, "memberPortrait")[1])
        compare(lastArgs("dialogFunc", "isCancellationUser"), [22])
        compare(calls("contactDetailModel", "activateContactPanel").length, data.cancelled ? 0 : 1)
        var card = appUi.dynamicWindows.contactsWindow
        compare(!!card, !data.cancelled)
        if (!data.cancelled)
            compare(card.accountId, "22")
    }

    function test_nicknameRow_data() {
        return [
            { tag: "normal group", enterprise: false, nickname: "Annie", shown: true, height: 56 },
            { tag: "internal group", enterprise: true, nickname: "Annie", shown: false, height: 0 },
            { tag: "long nickname", enterprise: false, shown: true, height: 68,
              nickname: "A nickname far too long to sit beside its title" }
        ]
    }

    function test_nicknameRow(data) {
        var panel = openPanel({ isEnterpriseGroup: data.enterprise, remarkName: data.nickname }).item
        var row = findNamed(panel.memberList.footerItem, "setitem0")
        compare(row.visible, data.shown)
        compare(row.height, data.height)
        compare(findNamed(row, "rightText").text, data.nickname)
    }

    function test_switchesFollowTheUserOnly() {
        fakes.set("dialogModel", "activeTop", true)
        var panel = openPanel().item
        var footer = panel.memberList.footerItem
        var top = findNamed(findNamed(footer, "setitem1"), "switch")
        var silent = findNamed(findNamed(footer, "setitem2"), "switch")
        compare(top.btnstatus, true)
        compare(silent.btnstatus, false)
        compare(calls("dialogModel", "markTop").length, 0)
        mouseClick(silent)
        tryCompare(silent, "btnstatus", true)
        compare(lastArgs("dialogModel", "markNoDisturb"), [true])
        fakes.set("dialogModel", "activeTop", false)
        compare(top.btnstatus, false)
        compare(calls("dialogModel", "markTop").length, 0)
        compare(calls("dialogModel", "markNoDisturb").length, 1)
    }

    function test_clearRecordAsksFirst() {
        var panel = openPanel().item
        panel.memberList.positionViewAtEnd()
        mouseClick(findNamed(panel.memberList.footerItem, "setitem3"))
        compare(appUi.confirmDialog.content, "是否清空所有聊天记录？")
        compare(calls("dialogModel", "clearDialog").length, 0)
        appUi.confirmDialog.accept()
        compare(calls("dialogModel", "clearDialog").length, 1)
    }

    function test_destroyGroup() {
        var host = openPanel({ isOwner: true })
        host.rightcontent.source = "qrc:/ConversationPage.qml"
        host.item.memberList.positionViewAtEnd()
        mouseClick(findNamed(host.item.memberList.footerItem, "setitem4"))
        var dialog = appUi.confirmDialog
        compare(dialog.title, "解散")
        compare(dialog.cancelEnabled, true)
        compare(calls("groupModel", "destroyGroup").length, 0)
        dialog.accept()
        compare(lastArgs("groupModel", "destroyGroup"), [7])
        compare(host.crumb, 0)
        compare(host.rightSource, "")
    }

    function test_leaveGroup() {
        var host = openPanel()
        var bar = findNamed(host.item, "leaveBar")
        compare(findNamed(bar, "leaveText").text, "退出群聊")
        compare(findNamed(bar, "leaveText").color, "#f5222d")
        mouseClick(bar)
        compare(appUi.confirmDialog.title, "退出")
        appUi.confirmDialog.reject()
        compare(calls("groupModel", "leaveGroup").length, 0)
        compare(host.crumb, 10)
        mouseClick(bar)
        appUi.confirmDialog.accept()
        compare(lastArgs("groupModel", "leaveGroup"), [7])
        compare(host.crumb, 0)
    }

    function test_memberSearch() {
        var panel = openPanel().item
        var field = panel.memberList.headerItem.searchField
        field.text = "  Bo "
        tryVerify(function() { return panel.searchresult.status === Loader.Ready })
        compare(lastArgs("groupSearchingModel", "search"), ["Bo"])
        compare(panel.searchresult.searchtxt, "Bo")
        compare(panel.memberList.interactive, false)
        // Folding the rows moves the results up by 15.
        var unfolded = panel.searchresult.y
        mouseClick(findNamed(panel, "foldArrow"))
        compare(panel.showuserlist, false)
        compare(panel.searchresult.y, unfolded - 15)
        compare(findAllNamed(panel.memberList, "member").filter(function(row) { return row.visible }).length, 0)
        verify(findNamed(panel.memberList.footerItem, "setitem3").visible)
        // Clearing removes the results at the next expiry, without a search.
        mouseClick(findNamed(panel.memberList.headerItem, "clearSearch"))
        compare(field.text, "")
        verify(panel.searchresult.status === Loader.Ready)
        tryVerify(function() { return panel.searchresult.status === Loader.Null })
        compare(calls("groupSearchingModel", "search").length, 1)
        compare(panel.memberList.interactive, true)
    }

    function test_addMember() {
        var host = openPanel({ isOwner: true })
        mouseClick(findNamed(host.item.memberList.headerItem, "addMember"))
        compare(lastArgs("staffSearchingModel", "activateGroup"), [7])
        compare(lastArgs("AddGroupModel", "tryAddGroupMember"), [2, 7])
        var picker = appUi.dynamicWindows.selectWindow
        verify(picker)
        compare(picker.from, 3)
        compare(picker.transientParent, host)
    }

    function test_removeMemberHandsTheCount() {
        var host = openPanel({ isOwner: true })
        mouseClick(findNamed(host.item.memberList.headerItem, "removeMember"))
        var picker = appUi.dynamicWindows.selectWindow
        compare(picker.from, 4)
        compare(picker.number, 2)
    }

    // The mention list.

    function openMentions(active) {
        var members = []
        for (var i = 0; i < 12; ++i)
            members.push({ id: 100 + i, name: "Member " + i, active: i !== 1 })
        fakes.setRows("groupAtModel", members)
        fakes.set("groupAtModel", "activeItem", active)
        var list = createTemporaryQmlObject("import QtQuick 2.11; Item { width: 144; height: 100 }", testCase)
        var component = Qt.createComponent("qrc:/GroupTipWindow.qml")
        var tip = component.createObject(list, { height: 100 })
        verify(tip)
        waitForRendering(tip)
        return tip
    }

    function test_mentionListFollowsTheActiveRow() {
        var tip = openMentions(0)
        var view = findNamed(tip, "tipList")
        tryVerify(function() { return findAllNamed(view, "tipItem0").length === 1 })
        compare(findNamed(view, "tipItem0").color, "#e5e5e5")
        compare(findNamed(view, "tipItem2").color, "#00000000")
        compare(findNamed(findNamed(view, "tipItem1"), "unactivated").visible, true)
        fakes.set("groupAtModel", "activeItem", 9)
        var row = findNamed(view, "tipItem9")
        compare(row.color, "#e5e5e5")
        compare(findNamed(view, "tipItem8").color, "#00000000")
        // Scrolled just enough to show it.
        verify(row.y >= view.contentY)
        verify(row.y + row.height <= view.contentY + view.height)
        compare(view.contentY, row.y + row.height - view.height)
        mouseClick(row)
        compare(lastArgs("groupAtModel", "clickItemByMouse"), [9])
        tip.destroy()
    }

    // The invitation window.

    function test_invitation() {
        appUi.createAddMemberNoticeWindow({ groupMember: ["21", "22"], groupId: 7 })
        var window = appUi.dynamicWindows.addMemberNoticeWindow
        verify(window)
        compare(window.width, 360 + 2)
        compare(window.height, 300 + 2)
        var reason = findNamed(window, "reason")
        var tip = window.limitTip
        reason.text = "0123456789012345678901234567890123456789"
        compare(tip.visible, false)
        reason.insert(reason.length, "abc")
        compare(reason.text, "0123456789012345678901234567890123456789")
        compare(tip.visible, true)
        compare(tip.tip, "您的输入已达到上限")
        tryCompare(tip, "visible", false, waitBound)
        var gone = watch(window)
        mouseClick(findNamed(window, "ensureButton"))
        compare(lastArgs("groupModel", "inviteGroupMembersByConfirm"),
                [7, ["21", "22"], "0123456789012345678901234567890123456789"])
        tryVerify(function() { return gone.gone })
    }

    function test_invitationCancel() {
        appUi.createAddMemberNoticeWindow({ groupMember: ["21"], groupId: 7 })
        var window = appUi.dynamicWindows.addMemberNoticeWindow
        compare(findNamed(window, "cancelButton").btnText, "取消")
        var gone = watch(window)
        mouseClick(findNamed(window, "cancelButton"))
        tryVerify(function() { return gone.gone })
        compare(calls("groupModel", "inviteGroupMembersByConfirm").length, 0)
    }

    // The internal-group window.

    function organisations(count) {
        var company = {}
        for (var i = 0; i < count; ++i)
            company[String(11 + i)] = "Org " + i
        return company
    }

    function test_internalGroup_data() {
        return [
            { tag: "one organisation", count: 1, rows: 0, list: false, bar: false, pick: -1, id: 11 },
            { tag: "two, second chosen", count: 2, rows: 2, list: true, bar: false, pick: 1, id: 12 },
            { tag: "seven", count: 7, rows: 5, list: true, bar: true, pick: -1, id: 11 }
        ]
    }

    function test_internalGroup(data) {
        fakes.set("groupModel", "company", organisations(data.count))
        appUi.createEnterpriseGroupWindow({ groupName: "G", groupMembers: ["21", "22"] }, null)
        var window = appUi.dynamicWindows.enterpriseGroupTipWindow
        verify(window)
        compare(window.realHeight, 232 + 32 * data.rows)
        var view = findNamed(window, "enterpriseView")
        compare(view.visible, data.list)
        if (data.list) {
            waitForRendering(view)
            var bars = []
            for (var i = 0; i < view.children.length; ++i) {
                if (view.children[i].objectName === "enterpriseScrollBar")
                    bars.push(view.children[i])
            }
            compare(bars.length, 1)
            compare(bars[0].visible, data.bar)
            compare(view.height, data.rows * 32 - 7)
        }
        if (data.pick >= 0)
            mouseClick(findNamed(view, "enterprise" + data.pick), 5, 12)
        var gone = watch(window)
        mouseClick(findNamed(window, "ensureButton"))
        compare(lastArgs("groupModel", "createEnterGroup"), ["G", ["21", "22"], data.id])
        tryVerify(function() { return gone.gone })
    }

    function test_internalGroupDeclined() {
        fakes.set("groupModel", "company", organisations(2))
        appUi.createEnterpriseGroupWindow({ groupName: "G", groupMembers: ["21"] }, null)
        var window = appUi.dynamicWindows.enterpriseGroupTipWindow
        var gone = watch(window)
        mouseClick(findNamed(window, "cancelButton"))
        compare(lastArgs("groupModel", "createNormalGroup"), ["G", ["21"]])
        compare(calls("groupModel", "createEnterGroup").length, 0)
        tryVerify(function() { return gone.gone })
    }

    Component {
        id: mainHost
        MainWindowHost { }
    }
}
