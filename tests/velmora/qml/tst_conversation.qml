import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The conversation page in the main window: the message list, its menus, jump button and
// mention notice, the settings button and panel, the notification cards and the composer.
ScreenTestCase {
    id: testCase
    name: "Conversation"
    developmentLog: true
    width: 400
    height: 300
    when: windowShown

    property var main: null

    // A received group text, done; tests change what they need.
    function record(fields) {
        var base = { messageId: "m1", direction: 1, directionByAccount: 1, normalContentType: 1,
                     state: 8, reason: 0, hasAttachment: false, text: "hello", rawText: "hello",
                     author: "Ann", realSourceId: 21, avatar: "", originId: "o-21", originName: "Pen",
                     permission: 1 }
        for (var key in fields)
            base[key] = fields[key]
        return base
    }

    function rows(records) {
        return records.map(function(r) { return { message: JSON.stringify(r) } })
    }

    // Windows the page opened go before the main window that parents them.
    function cleanupScreen() {
        appUi.closeDynamicWindows()
        if (main)
            main.destroy()
        main = null
    }

    // The main window showing conversation 7 of that type with those messages.
    function openPage(type, records) {
        fakes.set("dialogModel", "activeType", type)
        fakes.set("dialogModel", "activeId", 7)
        fakes.setRows("dialogModel", rows(records || []))
        main = appUi.createMainWindow()
        verify(main)
        appUi.dynamicComponents.mainWindow = main
        main.rightcontent.source = "qrc:/ConversationPage.qml"
        verify(main.rightcontent.item)
        waitForRendering(main.contentItem)
        return main.rightcontent.item
    }

    function messages(page) {
        return findNamed(page, "messageModule")
    }

    function field(page) {
        return findNamed(page, "messageField")
    }

    // The row of the list at that index (rows are created as they show).
    function rowAt(page, index) {
        var list = findNamed(page, "allMessageList")
        list.positionViewAtIndex(index, ListView.Contain)
        tryVerify(function() { return findAllNamed(list, "messageRow" + index).length > 0 }, waitBound,
                  "row " + index)
        return findNamed(list, "messageRow" + index)
    }

    function visibleNamed(root, name) {
        return findAllNamed(root, name).filter(function(item) { return item.visible })
    }

    function count(fake, method) {
        return fakes.calls(fake, method).length
    }

    function lastArgs(fake, method) {
        var calls = fakes.calls(fake, method)
        verify(calls.length > 0, method)
        return calls[calls.length - 1].args
    }

    function test_displayStatus_data() {
        // file: an image; other: a text. States: 5 SENT, 8 DECRYPTED, 9 FAILED, 4 SENDING,
        // 0 INVALID. Attachments: 8 UPLOADED, 12 DECRYPTED, 13 FORWARDED, 14 FAILED, 9 DOWNLOADING.
        return [
            { tag: "text sent", type: 1, state: 5, attachment: 0, reason: 0, status: 1 },
            { tag: "text decrypted", type: 1, state: 8, attachment: 0, reason: 0, status: 1 },
            { tag: "text failed", type: 1, state: 9, attachment: 0, reason: 0, status: 2 },
            { tag: "text refused cipher", type: 1, state: 9, attachment: 0, reason: 1, status: 3 },
            { tag: "text sending", type: 1, state: 4, attachment: 0, reason: 1, status: 0 },
            { tag: "text invalid", type: 1, state: 0, attachment: 0, reason: 0, status: 0 },
            { tag: "file uploaded", type: 2, state: 5, attachment: 8, reason: 0, status: 1 },
            { tag: "file decrypted", type: 7, state: 8, attachment: 12, reason: 0, status: 1 },
            { tag: "file forwarded", type: 102, state: 5, attachment: 13, reason: 0, status: 1 },
            { tag: "file sent, downloading", type: 6, state: 5, attachment: 9, reason: 0, status: 0 },
            { tag: "file sending", type: 4, state: 4, attachment: 7, reason: 0, status: 0 },
            { tag: "file failed", type: 3, state: 9, attachment: 7, reason: 0, status: 2 },
            { tag: "file refused cipher", type: 13, state: 9, attachment: 14, reason: 1, status: 3 },
            { tag: "attachment refused cipher", type: 11, state: 8, attachment: 14, reason: 1, status: 4 },
            { tag: "attachment failed", type: 11, state: 8, attachment: 14, reason: 0, status: 2 },
            { tag: "file invalid state", type: 2, state: 0, attachment: 8, reason: 0, status: 2 },
            { tag: "file without attachment", type: 5, state: 8, attachment: 0, reason: 0, status: 2 },
            { tag: "link is no file", type: 12, state: 8, attachment: 0, reason: 0, status: 1 }
        ]
    }

    function test_displayStatus(data) {
        var module = messages(openPage(1))
        compare(module.codestatustransform(data.type, data.state, data.attachment, data.reason), data.status)
    }

    function test_bubbleChoice_data() {
        return [
            { tag: "received, refused cipher", type: 1, status: 3, from: 1, file: "ErrorMessage" },
            { tag: "sent, refused cipher", type: 1, status: 3, from: 0, file: "TextMessage" },
            { tag: "received, failed", type: 2, status: 2, from: 1, file: "ImageMessage" },
            { tag: "text", type: 1, status: 1, from: 1, file: "TextMessage" },
            { tag: "image", type: 2, status: 1, from: 1, file: "ImageMessage" },
            { tag: "high-quality image", type: 5, status: 1, from: 0, file: "ImageMessage" },
            { tag: "video", type: 4, status: 1, from: 1, file: "VideoMessage" },
            { tag: "location", type: 17, status: 1, from: 1, file: "LocationMessage" },
            { tag: "voice", type: 3, status: 1, from: 1, file: "AudioMessage" },
            { tag: "document", type: 6, status: 1, from: 1, file: "FileMessage" },
            { tag: "zip", type: 10, status: 1, from: 1, file: "FileMessage" },
            { tag: "other file", type: 13, status: 1, from: 1, file: "FileMessage" },
            { tag: "audio file", type: 102, status: 1, from: 1, file: "FileMessage" },
            { tag: "link", type: 12, status: 1, from: 1, file: "ShareMessage" },
            { tag: "shared app", type: 21, status: 1, from: 1, file: "AppShareMessage" },
            { tag: "vote (unknown here)", type: 18, status: 1, from: 1, file: "TextMessage" },
            { tag: "unknown", type: 99, status: 1, from: 1, file: "TextMessage" }
        ]
    }

    function test_bubbleChoice(data) {
        var module = messages(openPage(1))
        compare(module.selectMessPart(data.type, data.status, data.from), "../parts/" + data.file + ".qml")
    }

    function test_keyText_data() {
        return [
            { tag: "Return", key: Qt.Key_Return, mods: Qt.NoModifier, text: "Enter" },
            { tag: "keypad Enter", key: Qt.Key_Enter, mods: Qt.KeypadModifier, text: "Enter" },
            { tag: "Shift+Enter", key: Qt.Key_Return, mods: Qt.ShiftModifier, text: "Shift+Enter" },
            { tag: "Ctrl+Enter", key: Qt.Key_Return, mods: Qt.ControlModifier, text: "Ctrl+Enter" },
            { tag: "Ctrl+keypad Enter", key: Qt.Key_Enter, mods: Qt.ControlModifier | Qt.KeypadModifier,
              text: "Ctrl+Enter" },
            { tag: "Alt+S", key: Qt.Key_S, mods: Qt.AltModifier, text: "Alt+S" },
            { tag: "Ctrl+Shift+1", key: Qt.Key_1, mods: Qt.ControlModifier | Qt.ShiftModifier, text: "Ctrl+Shift+1" },
            { tag: "Ctrl+Alt+F5", key: Qt.Key_F5, mods: Qt.ControlModifier | Qt.AltModifier, text: "Ctrl+Alt+F5" },
            { tag: "Alt+Shift+Tab", key: Qt.Key_Tab, mods: Qt.AltModifier | Qt.ShiftModifier, text: "Alt+Shift+Tab" },
            { tag: "Ctrl+Alt+Shift+Z", key: Qt.Key_Z, mods: Qt.ControlModifier | Qt.AltModifier | Qt.ShiftModifier,
              text: "Ctrl+Alt+Shift+Z" },
            { tag: "Meta gives no prefix", key: Qt.Key_A, mods: Qt.MetaModifier, text: "A" },
            { tag: "space", key: Qt.Key_Space, mods: Qt.NoModifier, text: "\uFE3A" },
            { tag: "left", key: Qt.Key_Left, mods: Qt.NoModifier, text: "←" },
            { tag: "up", key: Qt.Key_Up, mods: Qt.NoModifier, text: "↑" },
            { tag: "right", key: Qt.Key_Right, mods: Qt.NoModifier, text: "→" },
            { tag: "down", key: Qt.Key_Down, mods: Qt.ShiftModifier, text: "Shift+↓" },
            { tag: "F12", key: Qt.Key_F12, mods: Qt.NoModifier, text: "F12" },
            { tag: "grave", key: Qt.Key_QuoteLeft, mods: Qt.NoModifier, text: "`" },
            { tag: "backslash", key: Qt.Key_Backslash, mods: Qt.ControlModifier, text: "Ctrl+\\" },
            { tag: "apostrophe", key: Qt.Key_Apostrophe, mods: Qt.NoModifier, text: "'" },
            { tag: "escape", key: Qt.Key_Escape, mods: Qt.NoModifier, text: "Esc" },
            { tag: "page down", key: Qt.Key_PageDown, mods: Qt.NoModifier, text: "PageDown" },
            { tag: "caps lock", key: Qt.Key_CapsLock, mods: Qt.NoModifier, text: "CapsLock" },
            { tag: "unknown key", key: Qt.Key_F13, mods: Qt.ControlModifier, text: "" },
            { tag: "a modifier alone", key: Qt.Key_Control, mods: Qt.ControlModifier, text: "" }
        ]
    }

    function test_keyText(data) {
        var module = messages(openPage(1))
        compare(module.getKeyData(data.key, data.mods), data.text)
    }

    function test_rows() {
        settingModelPenName(false)
        var page = openPage(2, [
            record({ messageId: "a", state: 9, reason: 0, isReceipt: true }),
            record({ messageId: "b", state: 9, reason: 1 }),
            record({ messageId: "c", direction: 0, directionByAccount: 0, state: 9, reason: 1, permission: 2 }),
            record({ messageId: "d", isFirstUnreadMessage: true, permission: 2 }),
            record({ messageId: "e", normalContentType: 2, hasAttachment: true,
                     attachment: { state: 14, path: "" }, state: 8, reason: 1 }),
            record({ messageId: "f", isFirstUnreadMessage: false })
        ])
        // Row 0: failed (2), receipt, public received: origin line by id only.
        var row0 = rowAt(page, 0)
        verify(findNamed(row0, "errorflag").visible)
        compare(findNamed(row0, "failText").visible, false)
        verify(findNamed(row0, "receiptMark").visible)
        compare(findNamed(row0, "originLine").text, "ID:o-21")
        verify(findNamed(row0, "authorName").visible)
        mouseClick(findNamed(row0, "errorflag"))
        compare(lastArgs("dialogModel", "retryMessageById"), ["a"])
        // Row 1: received, refused cipher: the error bubble and the decryption text.
        var row1 = rowAt(page, 1)
        compare(String(findNamed(row1, "messpart").source), "qrc:/parts/ErrorMessage.qml")
        compare(findNamed(row1, "failText").text, "消息解密失败")
        verify(findNamed(row1, "failText").visible)
        // Row 2: sent, refused cipher: the encryption text, no origin line or receipt.
        var row2 = rowAt(page, 2)
        compare(findNamed(row2, "failText").text, "消息加密失败")
        verify(findNamed(row2, "failText").visible)
        compare(findNamed(row2, "originLine").visible, false)
        compare(findNamed(row2, "authorName").visible, false)
        mouseClick(findNamed(row2, "errorflag"))
        compare(lastArgs("dialogModel", "retryMessageById"), ["c"])
        // Row 3: the first unread, private: the new-message line and no origin line.
        var row3 = rowAt(page, 3)
        verify(findNamed(row3, "newMessageLine").visible)
        compare(findNamed(row3, "errorflag").visible, false)
        compare(findNamed(row3, "originLine").visible, false)
        compare(findNamed(row3, "receiptMark").visible, false)
        // Row 4: the attachment failed for the cipher (4): a flag without a text.
        var row4 = rowAt(page, 4)
        verify(findNamed(row4, "errorflag").visible)
        compare(findNamed(row4, "failText").visible, false)
        compare(findNamed(rowAt(page, 5), "newMessageLine").visible, false)
        compare(findNamed(rowAt(page, 0), "newMessageLine").visible, false)
        // The pen name joins the origin line when shown.
        settingModelPenName(true)
        compare(findNamed(rowAt(page, 0), "originLine").text, "笔名:Pen ID:o-21")
    }

    function settingModelPenName(visible) {
        fakes.set("settingModel", "penNameVisible", visible)
    }

    function test_recalledMessageIsATip() {
        var page = openPage(1, [record({ isRecall: true, text: "Ann recalled a message", recallEdit: true,
                                         timestampStr: "10:02" })])
        var row = rowAt(page, 0)
        compare(findAllNamed(row, "messpart").length, 0)
        compare(findNamed(row, "tipText").text, "Ann recalled a message")
        compare(findNamed(row, "timeLine").height, 30)
        verify(findNamed(row, "editAgain").visible)
    }

    // A notice's line feed reaches the row as a paragraph separator; the notice breaks there.
    function test_noticeBreaksAtItsLineFeed() {
        var page = openPage(1, [record({ isRecall: true, text: "User 1 created the group, members are\u2029User 2",
                                         timestampStr: "10:02" })])
        var tip = findNamed(rowAt(page, 0), "tipText")
        compare(tip.lineCount, 2)
        compare(tip.textFormat, Text.StyledText)
        compare(tip.text, "User 1 created the group, members are<br>User 2")
    }

    // Long notices and a long author (as the model gives them: names cut, with "…") stay
    // inside the list: a notice wraps in its room with "Edit Again" after its widest line, the
    // pair in the row's middle, and the author is one elided line.
    function test_longNamesStayInTheirPlaces() {
        var name = "长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长\u2026"
        // A word wider than the list, which no space breaks.
        var word = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\u2026"
        var page = openPage(2, [
            record({ messageId: "n", normalContentType: 100, text: word + " have changed group name to " + name }),
            record({ messageId: "r", isRecall: true, text: name + " has recalled this message", recallEdit: true }),
            record({ messageId: "s", isRecall: true, text: "You have recalled this message", recallEdit: true }),
            record({ messageId: "a", author: name, text: "hello" })
        ])
        var list = findNamed(page, "allMessageList")
        var spacing = appUi.dpiScaling(8)
        for (var i = 0; i < 3; ++i) {
            var row = rowAt(page, i)
            var tip = findNamed(row, "tipText")
            var box = findNamed(row, "tip")
            verify(tip.lineCount >= 1, "row " + i)
            verify(tip.width <= list.width - appUi.dpiScaling(40), "row " + i + " width " + tip.width)
            verify(tip.contentWidth <= tip.width + 1, "row " + i + " content " + tip.contentWidth)
            var left = tip.mapToItem(box, 0, 0).x + (tip.width - tip.contentWidth) / 2
            var right = left + tip.contentWidth
            verify(left >= 0 && right <= box.width, "row " + i + " from " + left + " to " + right)
            var link = findNamed(row, "editAgain")
            if (!link.visible) {
                compare(Math.round(left + right), Math.round(box.width), "row " + i + " is centred")
                continue
            }
            var linkLeft = link.mapToItem(box, 0, 0).x
            compare(Math.round(linkLeft - right), Math.round(spacing), "row " + i + ": the link after the text")
            verify(linkLeft + link.width <= box.width, "row " + i + ": the link inside the row")
            compare(Math.round(left + linkLeft + link.width), Math.round(box.width), "row " + i + " is centred")
        }
        // The long notice wraps; the short recall stays on one line.
        verify(findNamed(rowAt(page, 0), "tipText").lineCount > 1)
        compare(findNamed(rowAt(page, 2), "tipText").lineCount, 1)

        var author = findNamed(rowAt(page, 3), "authorName")
        verify(author.visible)
        compare(author.lineCount, 1)
        verify(author.truncated)
        verify(author.width <= list.width * 0.7, "author " + author.width)
        var end = author.mapToItem(list, author.width, 0).x
        verify(end <= list.width, "the author line ends at " + end)
    }

    function test_menus_data() {
        var all = ["复制", "另存为", "转发", "撤回", "删除"]
        return [
            { tag: "text", fields: {}, recall: true, items: ["复制", "转发", "撤回", "删除"] },
            { tag: "image", fields: { normalContentType: 2 }, recall: false,
              items: ["复制", "另存为", "转发", "删除"] },
            { tag: "voice has no forward", fields: { normalContentType: 3 }, items: ["删除"] },
            { tag: "document", fields: { normalContentType: 7 }, items: ["另存为", "转发", "删除"] },
            { tag: "private video", fields: { normalContentType: 4, permission: 2 }, items: ["复制", "删除"] },
            { tag: "private file", fields: { normalContentType: 8, permission: 2 }, items: ["删除"] },
            { tag: "unsupported", fields: { unsupported: true }, recall: true, items: ["复制", "删除"] },
            { tag: "vote is unsupported", fields: { normalContentType: 18 }, items: ["复制", "删除"] },
            { tag: "failed received", fields: {}, status: 2, items: ["删除"] },
            { tag: "failed but sent from here", fields: { direction: 0, directionByAccount: 0 }, status: 2,
              recall: true, items: ["复制", "转发", "撤回", "删除"] },
            { tag: "self conversation: no recall", type: 0, fields: {}, recall: true,
              items: ["复制", "转发", "删除"] },
            // A file is forwarded only once whole, as its row says.
            { tag: "own file still uploading, message failed", fields: ownFile(7, false), status: 2,
              items: ["另存为", "删除"] },
            { tag: "own file whose upload failed", fields: ownFile(14, false), status: 2, items: ["另存为", "删除"] },
            { tag: "own picture whose upload failed", fields: ownFile(14, false, 2), status: 2,
              items: ["复制", "另存为", "删除"] },
            { tag: "own file uploaded", fields: ownFile(8, true), items: ["另存为", "转发", "删除"] },
            { tag: "own file uploaded, message failed", fields: ownFile(8, true), status: 2,
              items: ["另存为", "转发", "删除"] },
            { tag: "received file whole", fields: { normalContentType: 7, hasAttachment: true,
                                                    attachment: { state: 12, atRest: true } },
              items: ["另存为", "转发", "删除"] }
        ]
    }

    // The record of a file of that type sent from here, its attachment in that state.
    function ownFile(attachmentState, atRest, type) {
        return { direction: 0, directionByAccount: 0, normalContentType: type || 7, hasAttachment: true,
                 attachment: { state: attachmentState, atRest: atRest } }
    }

    function test_menus(data) {
        fakes.setResult("dialogModel", "canRecallById", !!data.recall)
        var module = messages(openPage(data.type === undefined ? 2 : data.type))
        var items = module.messageMenuItems(record(data.fields), data.status === undefined ? 1 : data.status)
        compare(items.map(function(item) { return item.title }), data.items)
        for (var i = 0; i < items.length; ++i) {
            compare(items[i].shortcut, "")
            compare(items[i].icon, "")
            compare(items[i].status, true)
        }
    }

    function test_menuOperations() {
        fakes.setResult("dialogModel", "canRecallById", true)
        var module = messages(openPage(2))
        var items = module.messageMenuItems(record({ normalContentType: 2, messageId: "m9" }), 1)
        compare(lastArgs("dialogModel", "canRecallById"), ["m9"])
        items[0].operation()
        compare(lastArgs("dialogModel", "copyMessage"), ["m9"])
        items[1].operation()
        compare(lastArgs("dialogModel", "saveAsMessageById"), ["m9"])
        items[3].operation()
        compare(lastArgs("dialogModel", "recallMessageById"), ["m9"])
        items[4].operation()
        compare(lastArgs("dialogModel", "removeMessageById"), ["m9"])
        // Forward: the selection window through appUi, so that logout closes it.
        items[2].operation()
        verify(gate.seen("Create select window"))
        verify(appUi.dynamicComponents.selectWindow)
    }

    function test_fieldMenu_data() {
        return [
            { tag: "with a selection", select: true, items: ["复制", "剪切", "粘贴", "删除"] },
            { tag: "without", select: false, items: ["粘贴"] }
        ]
    }

    function test_fieldMenu(data) {
        var page = openPage(1)
        var input = typeInto(page, "abc")
        if (data.select)
            input.select(0, 2)
        var items = messages(page).fieldMenuItems()
        compare(items.map(function(item) { return item.title }), data.items)
        if (!data.select)
            return
        items[1].operation()
        compare(lastArgs("desktopFunc", "copyText").slice(1), [0, 2])
        compare(input.getText(0, input.length), "c")
    }

    function test_noMenuWhileSending() {
        var page = openPage(1, [record({ state: 4 }), record({ messageId: "m2" })])
        var stops = count("dialogModel", "stopPlayer")
        var initial = page.contentMenu
        mouseClick(findNamed(rowAt(page, 0), "bubbleMenuArea"), 5, 5, Qt.RightButton)
        compare(count("dialogModel", "stopPlayer"), stops)
        compare(page.contentMenu, initial)
    }

    // The bubble's menu shows what it acts on by selecting the whole text; closing it leaves
    // nothing selected.
    function test_bubbleMenuSelectionGoesWithTheMenu() {
        var page = openPage(1, [record({ text: "select me", rawText: "select me" })])
        var edit = findNamed(rowAt(page, 0), "textEdit")
        mouseClick(findNamed(rowAt(page, 0), "bubbleMenuArea"), 5, 5, Qt.RightButton)
        var menu = page.contentMenu
        tryCompare(menu, "rightkeystatus", 1)
        compare(edit.selectedText, "select me")
        // Dismissed as by a click outside it.
        menu.__dismissMenu()
        tryCompare(menu, "rightkeystatus", 0)
        compare(edit.selectedText, "")
        compare(findNamed(page, "allMessageList").editMsgId, -1)
    }

    function test_jumpButton() {
        fakes.set("dialogModel", "activeUnreads", 3)
        fakes.setResult("dialogModel", "locateFirstUnreadMessage", 0)
        var page = openPage(1, [record({})])
        var jump = findNamed(page, "jumpButton")
        verify(jump.visible)
        compare(findNamed(jump, "jumpText").text, "3条新消息")
        mouseClick(jump)
        compare(count("dialogModel", "locateFirstUnreadMessage"), 1)
        verify(gate.seen("the frist unread message position is: 0"))
    }

    function test_jumpButtonHidesOnceTheFirstUnreadShows() {
        fakes.set("dialogModel", "activeUnreads", 3)
        var page = openPage(1, [record({}), record({ isFirstUnreadMessage: true })])
        rowAt(page, 1)
        compare(findNamed(page, "jumpButton").visible, false)
    }

    function test_mentionNotice_data() {
        return [
            { tag: "one", count: 1, text: "Ann提到了你" },
            { tag: "three", count: 3, text: "3人提到了你" }
        ]
    }

    function test_mentionNotice(data) {
        fakes.set("dialogModel", "unreadAtName", "Ann")
        fakes.set("dialogModel", "unreadAtCount", data.count)
        var next = [1, 0]
        fakes.setResult("dialogModel", "takeNextUnreadAt", function() { return next.shift() })
        var page = openPage(2, [record({}), record({ messageId: "m2" })])
        var notice = findNamed(page, "noticearea")
        verify(notice.visible)
        compare(findNamed(notice, "noticeText").text, data.text)
        var list = findNamed(page, "allMessageList")
        mouseClick(notice, 5, 5)
        compare(list.scrollto, 1)
        tryVerify(function() { return findNamed(rowAt(page, 1), "highlight").visible })
        mouseClick(notice, 5, 5)
        compare(list.scrollto, 0)
        compare(count("dialogModel", "takeNextUnreadAt"), 2)
        tryVerify(function() { return findNamed(rowAt(page, 0), "highlight").visible })
        mouseClick(findNamed(notice, "noticeClose"))
        compare(count("dialogModel", "clearUnreadAt"), 1)
        fakes.set("dialogModel", "unreadAtCount", 0)
        compare(notice.visible, false)
    }

    // A mention in a row the list shows is read: the notice goes once that row is in view,
    // and not before.
    function test_mentionNoticeGoesOnceItsRowIsInView_data() {
        return [
            { tag: "the newest row, shown at once", mention: 0 },
            { tag: "a row above the view", mention: 29 }
        ]
    }

    function test_mentionNoticeGoesOnceItsRowIsInView(data) {
        var mentionId = "r" + data.mention
        fakes.set("dialogModel", "unreadAtName", "Ann")
        fakes.set("dialogModel", "unreadAtCount", 1)
        fakes.setResult("dialogModel", "unreadAtSeen", function(id) {
            if (id === mentionId)
                fakes.set("dialogModel", "unreadAtCount", 0)
        })
        var records = []
        for (var i = 0; i < 30; ++i)
            records.push(record({ messageId: "r" + i, text: "line " + i }))
        var page = openPage(2, records)
        var notice = findNamed(page, "noticearea")
        if (data.mention > 0) {
            verify(notice.visible, "the notice of a mention out of view")
            rowAt(page, data.mention)
        }
        tryCompare(notice, "visible", false)
    }

    function test_settingsButton_data() {
        return [
            { tag: "group", type: 2, crumb: 10, source: "GroupSetting.qml", group: true },
            { tag: "one-to-one", type: 1, crumb: 11, source: "ConversationSetting.qml", group: false },
            { tag: "notification", type: 10, crumb: 11, source: "ConversationSetting.qml", group: false }
        ]
    }

    function test_settingsButton(data) {
        var page = openPage(data.type)
        // The offscreen desktop leaves no room right of the window: the panel overlays.
        main.x = Screen.desktopAvailableWidth - main.width
        mouseClick(findNamed(page, "morefn"))
        compare(main.crumb, data.crumb)
        verify(String(main.crumbloader.source).indexOf(data.source) >= 0)
        compare(count("groupDetailModel", "loadGroupDetail"), data.group ? 1 : 0)
        compare(count("groupSearchingModel", "activateGroup"), data.group ? 1 : 0)
        if (data.group) {
            compare(lastArgs("groupDetailModel", "loadGroupDetail"), [7, true])
            compare(lastArgs("groupSearchingModel", "activateGroup"), [7])
        }
        var wrap = findNamed(main, "contentwrap")
        compare(findNamed(main, "sparepanle").width, 0)
        compare(main.crumbloader.y, wrap.y + 80)
        compare(main.crumbloader.height, wrap.height - 80)
        // A second click closes it, without loading the group again.
        mouseClick(findNamed(page, "morefn"))
        compare(main.crumb, 0)
        compare(count("groupDetailModel", "loadGroupDetail"), data.group ? 1 : 0)
    }

    function test_settingsButtonHiddenInTheSelfConversation() {
        compare(findNamed(openPage(0), "morefn").visible, false)
    }

    function test_headerPortrait_data() {
        return [
            { tag: "one-to-one", type: 1, cancelled: false, opens: 1 },
            { tag: "deregistered partner", type: 1, cancelled: true, opens: 0 },
            { tag: "group", type: 2, cancelled: false, opens: 0 }
        ]
    }

    function test_headerPortrait(data) {
        fakes.setResult("dialogFunc", "isCancellationUser", data.cancelled)
        var page = openPage(data.type)
        mouseClick(findNamed(page, "topvactorwrap"))
        compare(count("contactDetailModel", "activateContactPanel"), data.opens)
        compare(!!appUi.dynamicWindows.contactsWindow, data.opens === 1)
        if (data.opens)
            compare(appUi.dynamicWindows.contactsWindow.accountId, "7")
        compare(!!appUi.confirmDialog, data.cancelled)
        if (appUi.confirmDialog)
            appUi.confirmDialog.close()
    }

    function test_settingsPanel() {
        fakes.set("dialogModel", "activeTop", true)
        var page = openPage(1)
        mouseClick(findNamed(page, "morefn"))
        var panel = main.crumbloader.item
        verify(panel)
        tryVerify(function() { return findAllNamed(panel, "setting2").length === 1 })
        compare(count("dialogModel", "markTop"), 0)
        compare(count("dialogModel", "markNoDisturb"), 0)
        var rows = [findNamed(panel, "setting0"), findNamed(panel, "setting1"), findNamed(panel, "setting2")]
        compare(findNamed(rows[0], "switch").btnstatus, true)
        compare(findNamed(rows[1], "switch").btnstatus, false)
        mouseClick(findNamed(rows[1], "switch"))
        tryCompare(findNamed(rows[1], "switch"), "btnstatus", true)
        compare(lastArgs("dialogModel", "markNoDisturb"), [true])
        compare(count("dialogModel", "markTop"), 0)
        // The model's own changes call nothing.
        fakes.set("dialogModel", "activeTop", false)
        compare(findNamed(rows[0], "switch").btnstatus, false)
        fakes.set("dialogModel", "activeSilent", true)
        compare(count("dialogModel", "markTop"), 0)
        compare(count("dialogModel", "markNoDisturb"), 1)
        // Clearing asks first.
        mouseClick(rows[2])
        compare(count("dialogModel", "clearDialog"), 0)
        verify(appUi.confirmDialog)
        compare(appUi.confirmDialog.content, "是否清空所有聊天记录？")
        appUi.confirmDialog.accept()
        compare(count("dialogModel", "clearDialog"), 1)
    }

    function test_noticeCards() {
        var card = function(type) {
            return { notification: { title: "Approval", subject: "Leave", content: "Two days", type: type,
                                     enterpriseName: "", iconUrl: "" }, timestampStr: "09:00" }
        }
        var page = openPage(10, [card("text"), card("multi_link"), card("link")])
        var list = findNamed(page, "allNoticeList")
        tryVerify(function() { return findAllNamed(list, "noticeCard").length === 3 })
        var cards = findAllNamed(list, "noticeCard")
        var byType = {}
        for (var i = 0; i < cards.length; ++i)
            byType[findNamed(cards[i], "linkLine").visible ? findNamed(cards[i], "linkText").text : "none"] = cards[i]
        verify(byType["none"])
        verify(byType["待审批"])
        verify(byType["详情"])
        compare(byType["详情"].height - byType["none"].height, 30)
        compare(byType["详情"].width, list.width * 0.75)
    }

    function typeInto(page, text) {
        var input = field(page)
        input.forceActiveFocus()
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
        return input
    }

    function test_sendClearsTheField() {
        var texts = []
        fakes.setResult("dialogModel", "sendDocument", function(doc, perm) { texts.push(fakes.documentText(doc)) })
        var page = openPage(1)
        activate(main)
        var input = typeInto(page, "hi")
        mouseClick(findNamed(page, "privateSendButton"))
        compare(texts, ["hi"])
        compare(lastArgs("dialogModel", "sendDocument")[1], 2)
        compare(input.length, 0)
        typeInto(page, "yo")
        keyClick(Qt.Key_Return)
        compare(texts, ["hi", "yo"])
        compare(lastArgs("dialogModel", "sendDocument")[1], 1)
    }

    function test_blankIsNotSent() {
        var page = openPage(1)
        activate(main)
        var input = typeInto(page, "  ")
        keyClick(Qt.Key_Return, Qt.AltModifier)
        keyClick(" ")
        verify(input.length >= 3)
        var notice = findNamed(page, "emptymessnotice")
        var started = Date.now()
        mouseClick(findNamed(page, "overtSendButton"))
        compare(count("dialogModel", "sendDocument"), 0)
        verify(notice.visible)
        compare(notice.anchors.rightMargin, 95)
        tryVerify(function() { return !notice.visible }, waitBound)
        verify(Date.now() - started >= 2900)
        mouseClick(findNamed(page, "privateSendButton"))
        compare(notice.anchors.rightMargin, 5)
    }

    function test_emojiAloneIsSent() {
        var texts = []
        fakes.setResult("dialogModel", "sendDocument", function(doc, perm) { texts.push(fakes.documentText(doc)) })
        var page = openPage(1)
        activate(main)
        field(page).forceActiveFocus()
        // The popup reports the emoji as its pages do.
        emojiPopupOf(page).emojiClicked("image://velmora.emoji/1/0/0", "😀")
        compare(fakes.documentImages(field(page).textDocument), ["image://velmora.emoji/1/0/0/😀"])
        keyClick(Qt.Key_Return)
        compare(texts, ["\uFFFC"])
    }

    function test_functionBar_data() {
        return [
            { tag: "emoji", cell: "emojiFn" },
            { tag: "send file", cell: "sendfileFn" },
            { tag: "screenshot", cell: "screenshotFn" }
        ]
    }

    // Each cell of the bar opens its own thing on a click, quietly (the gate fails on any
    // warning); the emoji popup lies inside the main window.
    function test_functionBar(data) {
        var page = openPage(1)
        var cell = findNamed(page, data.cell)
        mouseClick(cell, appUi.dpiScaling(10), cell.height / 2)
        if (data.cell === "emojiFn") {
            var popup = emojiPopupOf(page)
            tryVerify(function() { return popup.opened })
            var box = popup.background
            var topLeft = box.mapToItem(null, 0, 0)
            var bottomRight = box.mapToItem(null, box.width, box.height)
            verify(topLeft.x >= 0 && topLeft.y >= 0 && bottomRight.x <= main.width
                   && bottomRight.y <= main.height, JSON.stringify([topLeft, bottomRight]))
            // The pointer's tip is the point given: the cell's top edge.
            compare(bottomRight.y, cell.mapToItem(null, 0, 0).y)
            popup.close()
        } else if (data.cell === "sendfileFn") {
            tryVerify(function() { return main.openDialog.visible })
            main.openDialog.close()
        } else {
            compare(count("screenShotModel", "getScreenBackground"), 1)
        }
    }

    function emojiPopupOf(page) {
        var module = messages(page)
        for (var i = 0; i < module.data.length; ++i) {
            if (String(module.data[i]).indexOf("EmojiPopup") === 0)
                return module.data[i]
        }
        fail("no emoji popup")
    }

    // Distinct words, so that a character out of place shows: "w0.w1.w2...".
    function words(length, from) {
        var text = ""
        for (var i = from || 0; text.length < length; ++i)
            text += "w" + i + "."
        return text.substring(0, length)
    }

    // The field holds `before` with the cursor at `at`; then `typed` is typed or pasted.
    // What is left is the first 1500 characters, the cursor where the edit left it or at
    // 1500, and more typing there is dropped.
    function test_lengthLimit_data() {
        return [
            { tag: "typing past the end", before: words(1497), at: 1497, typed: "abcdef", paste: false },
            { tag: "typing into a full field", before: words(1500), at: 10, typed: "Q", paste: false },
            { tag: "pasting past the end", before: words(1000), at: 1000, typed: words(2000, 500), paste: true },
            { tag: "pasting into the middle", before: words(1000), at: 100, typed: words(600, 900), paste: true }
        ]
    }

    function test_lengthLimit(data) {
        fakes.setResult("desktopFunc", "clipboardFormat", 2)
        fakes.setResult("desktopFunc", "getClipboardText", data.typed)
        var page = openPage(1)
        activate(main)
        var input = field(page)
        input.forceActiveFocus()
        input.insert(0, data.before)
        input.cursorPosition = data.at
        if (data.paste) {
            keyClick(Qt.Key_V, Qt.ControlModifier)
        } else {
            for (var i = 0; i < data.typed.length; ++i)
                keyClick(data.typed[i])
        }
        var edited = data.before.substring(0, data.at) + data.typed + data.before.substring(data.at)
        var cursor = Math.min(data.at + data.typed.length, 1500)
        compare(input.getText(0, input.length), edited.substring(0, 1500))
        compare(input.cursorPosition, cursor)
        if (cursor === 1500) {
            keyClick("z")
            compare(input.getText(0, input.length), edited.substring(0, 1500))
            compare(input.cursorPosition, 1500)
        }
    }

    function test_paste_data() {
        return [
            { tag: "unknown", format: 0, files: 0, text: "" },
            { tag: "image", format: 1, files: 1, text: "" },
            { tag: "text, shown as it is", format: 2, files: 0, text: "a <b>b</b>" },
            { tag: "files", format: 3, files: 1, text: "" }
        ]
    }

    function test_paste(data) {
        fakes.setResult("desktopFunc", "clipboardFormat", data.format)
        // The clipboard's text as desktopFunc hands it over: ready for the rich field.
        fakes.setResult("desktopFunc", "getClipboardText", "a &lt;b&gt;b&lt;/b&gt;")
        fakes.setResult("desktopFunc", "getClipboardImage", ["file:///tmp/shot.png"])
        fakes.setResult("desktopFunc", "getClipboardUrls", ["file:///tmp/a.txt"])
        var page = openPage(1)
        activate(main)
        var input = field(page)
        input.forceActiveFocus()
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(count("sendFilesModel", "chooseFiles"), data.files)
        compare(input.getText(0, input.length), data.text)
    }

    function test_shortcuts_data() {
        return [
            { tag: "Ctrl+Return in the self conversation sends nothing", type: 0, key: Qt.Key_Return,
              mods: Qt.ControlModifier, sends: [] },
            { tag: "Ctrl+Return sends privately", type: 1, key: Qt.Key_Return, mods: Qt.ControlModifier,
              sends: [2] },
            { tag: "Return sends publicly", type: 0, key: Qt.Key_Return, mods: Qt.NoModifier, sends: [1] },
            { tag: "keypad Enter sends publicly", type: 1, key: Qt.Key_Enter, mods: Qt.KeypadModifier, sends: [1] },
            { tag: "Shift+Enter as set", type: 1, key: Qt.Key_Return, mods: Qt.ShiftModifier, sends: [2],
              privateShortcut: "Shift+Enter" },
            { tag: "Alt+Enter breaks the line", type: 1, key: Qt.Key_Return, mods: Qt.AltModifier, sends: [],
              grows: true }
        ]
    }

    function test_shortcuts(data) {
        if (data.privateShortcut)
            fakes.set("settingModel", "sendPrivateShortcut", data.privateShortcut)
        var page = openPage(data.type)
        activate(main)
        var input = typeInto(page, "x")
        keyClick(data.key, data.mods)
        compare(fakes.calls("dialogModel", "sendDocument").map(function(call) { return call.args[1] }), data.sends)
        if (data.grows)
            compare(input.length, 2)
    }

    function test_atInAOneToOneOpensNoList() {
        var page = openPage(1)
        activate(main)
        typeInto(page, "@")
        compare(main.crumb, 0)
        compare(count("groupAtModel", "load"), 0)
    }

    function test_mentionSearch() {
        fakes.setResult("groupAtModel", "getMemberCount", 3)
        var page = openPage(2)
        activate(main)
        var input = typeInto(page, "@")
        compare(main.crumb, 8)
        compare(lastArgs("groupAtModel", "load"), [7])
        compare(input.groupAtPosition, 1)
        keyClick("a")
        keyClick("b")
        keyClick(Qt.Key_Backspace)
        compare(fakes.calls("groupAtModel", "search").map(function(call) { return call.args[0] }), ["a", "ab", "a"])
        keyClick(Qt.Key_Backspace)
        compare(count("groupAtModel", "load"), 2)
        compare(main.crumb, 8)
        // Keys walk the list while it is open.
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Up)
        compare(count("groupAtModel", "next"), 1)
        compare(count("groupAtModel", "prev"), 1)
        // No match: the list closes, the text stays.
        fakes.setResult("groupAtModel", "getMemberCount", 0)
        keyClick("z")
        compare(main.crumb, 0)
        compare(input.getText(0, input.length), "@z")
    }

    function test_chosenMemberReplacesTheTypedText() {
        fakes.setResult("groupAtModel", "getMemberCount", 1)
        var markup = "@O'Neil \"Jo\"\u0006(33)\u0005"
        fakes.setResult("groupAtModel", "atAgreement", markup)
        var page = openPage(2)
        activate(main)
        var input = typeInto(page, "hi @Jo")
        fakes.setResult("groupAtModel", "getSearchTextStr", 2)
        fakes.emitSignal("groupAtModel", "groupAtCompleted")
        compare(main.crumb, 0)
        compare(input.getText(0, input.length), "hi \uFFFC")
        // The token percent-encoded: none of its characters acts as a part of the address.
        compare(fakes.documentImages(input.textDocument),
                ["image://velmora.emoji/5/1/0/%40O'Neil%20%22Jo%22%06(33)%05"])
        // The person menu mentions at the cursor.
        fakes.setResult("groupAtModel", "atAgreement", "@Ann\u0006(21)\u0005")
        main.personAtMenu.atClicked(7, 21)
        compare(fakes.documentImages(input.textDocument).length, 2)
    }

    function test_deregisteredPartner() {
        fakes.setResult("dialogFunc", "isCancellationUser", true)
        var page = openPage(1)
        activate(main)
        typeInto(page, "hi")
        keyClick(Qt.Key_Return)
        compare(count("dialogModel", "sendDocument"), 0)
        verify(appUi.confirmDialog)
        compare(appUi.confirmDialog.content, "该用户已注销，无法发送消息")
        appUi.confirmDialog.close()
    }

    function test_draftBracket() {
        var page = openPage(1)
        compare(lastArgs("dialogModel", "uiActivated").slice(0, 2), [1, 7])
        verify(fakes.putDraft("<p>draft</p>"))
        compare(field(page).getText(0, field(page).length), "draft")
        compare(count("dialogModel", "uiDeactivated"), 0)
        main.rightcontent.source = ""
        compare(lastArgs("dialogModel", "uiDeactivated"), [1, 7])
        verify(!fakes.putDraft("<p>late</p>"))
    }
}
