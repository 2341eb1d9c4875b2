import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0
import "qrc:/" as Screens

// The composer's popups: the emoji popup, the person menu and the file-sending window.
ScreenTestCase {
    id: testCase
    name: "Popups"
    width: 700
    height: 500
    when: windowShown

    function descendants(item, objectName, found) {
        var children = item.contentItem ? [item.contentItem] : item.children
        for (var i = 0; i < children.length; ++i) {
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

    function args(spy) {
        return Array.prototype.slice.call(spy.signalArguments[0])
    }

    function emojiRows() {
        var rows = []
        for (var i = 0; i < 80; ++i)
            rows.push({ url: "image://velmora.emoji/1/" + i, imgunicode: String.fromCodePoint(0x1F600 + i),
                        visible: i !== 2 })
        return rows
    }

    function openEmojiPopup() {
        fakes.setRows("emojiModel", emojiRows())
        var popup = createTemporaryObject(emojiComponent, testCase)
        popup.openAt(anchorItem, 10, 20)
        tryVerify(function() { return popup.opened })
        return popup
    }

    function test_emojiPopupStartsOnTheFirstPage() {
        var popup = openEmojiPopup()
        var pages = fakes.calls("emojiModel", "activateEmojiTabPage")
        compare(pages.length, 1)
        compare(pages[0].args, [1])
        compare(popup.emojiactivetype, 1)
        compare([popup.width, popup.height], [400, 300])
    }

    function test_emojiPopupOpensAboveThePoint() {
        var popup = openEmojiPopup()
        var point = anchorItem.mapToItem(popup.parent, 10, 20)
        compare(popup.x, point.x - 200)
        compare(popup.y, point.y - 300)
    }

    function test_emojiClickReportsAndCloses() {
        var popup = openEmojiPopup()
        var spy = createTemporaryObject(spyComponent, testCase, { target: popup, signalName: "emojiClicked" })
        var cells = descendants(popup.contentItem, "emojiCell", [])
        compare(cells.length, 80)
        verify(!cells[2].visible)
        waitForRendering(cells[3])
        mouseClick(cells[3])
        compare(spy.count, 1)
        compare(args(spy), ["image://velmora.emoji/1/3", String.fromCodePoint(0x1F603)])
        tryVerify(function() { return !popup.visible })
    }

    function test_emojiEscapeClosesWithoutReport() {
        var popup = openEmojiPopup()
        var spy = createTemporaryObject(spyComponent, testCase, { target: popup, signalName: "emojiClicked" })
        activate()
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return !popup.visible })
        compare(spy.count, 0)
    }

    // A click outside made while the popup is opening, before it was drawn (the second
    // click on the emoji button while the panel loads), leaves it open; a click outside a
    // shown popup closes it, and Escape closes it at any time.
    function test_emojiClickOutsideClosesOnlyOnceShown_data() {
        return [
            { tag: "click once shown", escape: false },
            { tag: "Escape while opening", escape: true }
        ]
    }

    function test_emojiClickOutsideClosesOnlyOnceShown(data) {
        fakes.setRows("emojiModel", emojiRows())
        var popup = createTemporaryObject(emojiComponent, testCase)
        activate()
        popup.openAt(anchorItem, 10, 20)
        mouseClick(testCase, 50, 470)
        verify(popup.opened)
        if (data.escape) {
            keyClick(Qt.Key_Escape)
            verify(!popup.opened)
        }
        tryVerify(function() {
            mouseClick(testCase, 50, 470)
            return !popup.visible
        }, 5000)
    }

    function test_emojiTabShowsItsPageFromTheTop() {
        var popup = openEmojiPopup()
        var grid = find(popup.contentItem, "emojiGrid")
        verify(grid.contentHeight > grid.height)
        grid.contentY = 40
        var tabs = descendants(popup.contentItem, "emojiTab", [])
        compare(tabs.length, 5)
        mouseClick(tabs[2])
        compare(popup.emojiactivetype, 3)
        compare(fakes.calls("emojiModel", "activateEmojiTabPage").pop().args, [3])
        compare(grid.contentY, 0)
        compare(String(tabs[2].color), "#e5e5e5")
        compare(String(tabs[0].color), "#ffffff")
        // A new popup starts on the first page again.
        var second = createTemporaryObject(emojiComponent, testCase)
        compare(second.emojiactivetype, 1)
        compare(fakes.calls("emojiModel", "activateEmojiTabPage").pop().args, [1])
    }

    function test_personMenu() {
        fakes.setResult("groupAtModel", "atName", function(group, account) {
            return group === 7 && account === 42 ? "@Bo" : "@?"
        })
        var menu = createTemporaryObject(personComponent, testCase)
        var spy = createTemporaryObject(spyComponent, testCase, { target: menu, signalName: "atClicked" })
        menu.openAt(7, 42)
        tryVerify(function() { return menu.opened })
        var name = find(menu.contentItem, "atName")
        compare(name.text, "@Bo")
        compare(name.font.pixelSize, 14)
        var entry = find(menu.contentItem, "atEntry")
        compare(entry.width, name.width + 20)
        compare(entry.height, 30)
        mouseClick(entry)
        compare(spy.count, 1)
        compare(args(spy), [7, 42])
        tryVerify(function() { return !menu.visible })
    }

    // The file-sending window, opened as the program opens it.
    function openFileWindow(activeType, files) {
        fakes.set("dialogModel", "activeType", activeType)
        fakes.set("dialogModel", "activeId", 42)
        fakes.set("dialogModel", "activeName", "Bo")
        fakes.set("sendFilesModel", "fileNameList", files)
        appUi.createFileWindow({ bottomWindow: testCase.Window.window }, null)
        var window = appUi.dynamicWindows.fileWindow
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    function test_fileWindowLists() {
        var window = openFileWindow(1, ["a.txt", "b.pdf", "c.zip"])
        // Titled with the product's name, as the program's other windows are.
        compare(window.title, "哈布鲁克维尔莫拉")
        var count = find(window, "countLine")
        compare(count.text.replace(/<[^>]*>/g, ""), "已选择3/10个文件")
        verify(count.text.indexOf("#FA8C16") > 0)
        compare(find(window, "fileList").count, 3)
        compare(find(window, "activeName").text, "Bo")
        verify(!find(window, "enterpriseBadge").visible)
        compare(window.realWidth, 326)
        // The window follows its parts (title 56, receiver 56, count line 32, the plate 8
        // below it and 12 higher than the list of 32 a file, buttons 60) plus 52, and the 2
        // of the frame.
        tryCompare(window, "height", 56 + 56 + 32 + 8 + 3 * 32 + 12 + 60 + 52 + 2)
        var cancel = find(window, "cancelButton")
        verify(cancel.mapToItem(null, 0, cancel.height).y <= window.height)
        fakes.set("sendFilesModel", "fileNameList", ["a.txt"])
        compare(find(window, "fileList").count, 1)
        tryCompare(window, "height", 56 + 56 + 32 + 8 + 32 + 12 + 60 + 52 + 2)
        appUi.closeDynamicWindows("fileWindow")
    }

    function test_fileWindowButtons_data() {
        return [
            { tag: "self conversation", type: 0, privateShown: false },
            { tag: "one-to-one", type: 1, privateShown: true },
            { tag: "group", type: 2, privateShown: true }
        ]
    }

    function test_fileWindowButtons(data) {
        var window = openFileWindow(data.type, ["a.txt"])
        compare(find(window, "privateButton").visible, data.privateShown)
        verify(find(window, "publicButton").visible)
        verify(find(window, "cancelButton").visible)
        compare(find(window, "privateButton").btnText, "私人")
        compare(find(window, "publicButton").btnText, "公开")
        compare(find(window, "cancelButton").btnText, "取消")
        appUi.closeDynamicWindows("fileWindow")
    }

    function test_fileWindowSends_data() {
        return [
            { tag: "public to a partner", type: 1, button: "publicButton", sent: 1 },
            { tag: "private to a partner", type: 1, button: "privateButton", sent: 2 },
            { tag: "private to a group, whatever the id", type: 2, deregistered: true, button: "privateButton", sent: 2 },
            { tag: "public to the self conversation", type: 0, button: "publicButton", sent: 1 },
            { tag: "deregistered partner", type: 1, deregistered: true, button: "publicButton", sent: 0 },
            { tag: "cancel", type: 1, button: "cancelButton", sent: 0 }
        ]
    }

    function test_fileWindowSends(data) {
        fakes.setResult("dialogFunc", "isCancellationUser", !!data.deregistered)
        var window = openFileWindow(data.type, ["a.txt", "b.txt"])
        var gone = watch(window)
        mouseClick(find(window, data.button))
        var sends = fakes.calls("sendFilesModel", "sendSelectedFiles")
        compare(sends.length, data.sent ? 1 : 0)
        if (data.sent)
            compare(sends[0].args, [data.sent])
        tryVerify(function() { return gone.gone })
        var notice = !!data.deregistered && data.type === 1
        compare(!!appUi.confirmDialog, notice)
        if (notice) {
            compare(appUi.confirmDialog.content, "该用户已注销，无法发送消息")
            compare(appUi.confirmDialog.okLabel, "确定")
            appUi.confirmDialog.close()
        }
    }

    Item {
        id: anchorItem
        x: 300
        y: 400
        width: 20
        height: 20
    }

    Component {
        id: emojiComponent
        Screens.EmojiPopup { }
    }

    Component {
        id: personComponent
        Screens.PersonAtMenu { }
    }

    Component {
        id: spyComponent
        SignalSpy { }
    }
}
