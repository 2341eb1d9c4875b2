// The messages of the active conversation above its composer. The list shows the newest
// message at the bottom, each row with its portrait, its bubble and its failure, origin and
// receipt marks; a jump button reaches the first unread message and a notice walks the
// mentions of the user. The composer turns keys, the clipboard, emoji and @-mentions into
// the content of its rich-text field and sends the field's document. The module brackets
// the conversation's draft: uiActivated() at creation fills the field, uiDeactivated() at
// destruction stores it and marks the messages read.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import QtQuick.Controls 2.4 as C2
import QtQuick.Layouts 1.3
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: messageModule
    objectName: "messageModule"

    property int activeType: -1
    property var activeId: 0

    readonly property int mcTypeDefault: 0
    readonly property int mcTypeText: 1
    readonly property int mcTypeImage: 2
    readonly property int mcTypeAudio: 3
    readonly property int mcTypeVideo: 4
    readonly property int mcTypeImageHQ: 5
    readonly property int mcTypeFileDOC: 6
    readonly property int mcTypeFilePDF: 7
    readonly property int mcTypeFileXLS: 8
    readonly property int mcTypeFilePPT: 9
    readonly property int mcTypeFileZIP: 10
    readonly property int mcTypeFileTXT: 11
    readonly property int mcTypeHtmlUrl: 12
    readonly property int mcTypeFileOther: 13
    readonly property int mcTypeSystemNotice: 14
    readonly property int mcTypeVoipReminder: 15
    readonly property int mcTypeChatLog: 16
    readonly property int mcTypeLocation: 17
    readonly property int mcTypeVote: 18
    readonly property int mcTypeSchedule: 19
    readonly property int mcTypeAuthAppShared: 21
    readonly property int mcTypeTip: 100
    readonly property int mcTypeFileAudio: 102
    readonly property int mcTypePermanentTip: 200

    readonly property int kUnknownPerm: 0
    readonly property int kPublicPerm: 1
    readonly property int kPrivatePerm: 2

    readonly property bool selfDialog: dialogFunc.isSelf(activeType)
    readonly property bool groupDialog: dialogFunc.isGroup(activeType)

    // The documents of attached files (not pictures, videos or voice).
    function isFileType(type) {
        return (type >= mcTypeFileDOC && type <= mcTypeFileTXT) || type === mcTypeFileOther
                || type === mcTypeFileAudio
    }

    function isFileMessage(type) {
        return (type >= mcTypeImage && type <= mcTypeFileTXT) || type === mcTypeFileOther
                || type === mcTypeFileAudio
    }

    function isTipsType(type) {
        return type === mcTypeTip || type === mcTypePermanentTip
    }

    function isUnsupportedType(record) {
        return !!record.unsupported || [mcTypeSystemNotice, mcTypeVoipReminder, mcTypeChatLog,
                                        mcTypeVote, mcTypeSchedule].indexOf(record.normalContentType) >= 0
    }

    // The display status of a message: 0 in progress, 1 done, 2 failed, 3 failed because its
    // cipher was refused, 4 its attachment failed for that reason.
    function codestatustransform(type, msgStatus, downloadStatus, errorReason) {
        var refused = errorReason === 1
        if (!isFileMessage(type)) {
            if (msgStatus === 5 || msgStatus === 8)
                return 1
            if (msgStatus === 9)
                return refused ? 3 : 2
            return 0
        }
        if ((msgStatus === 5 || msgStatus === 8)
                && (downloadStatus === 8 || downloadStatus === 12 || downloadStatus === 13))
            return 1
        if (msgStatus === 0 || msgStatus === 9 || downloadStatus === 0 || downloadStatus === 14) {
            if (msgStatus === 9 && refused)
                return 3
            if (downloadStatus === 14 && refused)
                return 4
            return 2
        }
        return 0
    }

    function selectMessPart(type, messstatus, fromsource) {
        if (messstatus === 3 && fromsource === 1)
            return "../parts/ErrorMessage.qml"
        if (type === mcTypeImage || type === mcTypeImageHQ)
            return "../parts/ImageMessage.qml"
        if (type === mcTypeVideo)
            return "../parts/VideoMessage.qml"
        if (type === mcTypeLocation)
            return "../parts/LocationMessage.qml"
        if (type === mcTypeAudio)
            return "../parts/AudioMessage.qml"
        if (isFileType(type))
            return "../parts/FileMessage.qml"
        if (type === mcTypeHtmlUrl)
            return "../parts/ShareMessage.qml"
        if (type === mcTypeAuthAppShared)
            return "../parts/AppShareMessage.qml"
        return "../parts/TextMessage.qml"
    }

    // A key press as the settings store shortcuts: "Ctrl+Enter", "Shift+A", "" for a key
    // without a name.
    function getKeyData(key, modifiers) {
        var prefixes = {}
        prefixes[Qt.NoModifier] = ""
        prefixes[Qt.ShiftModifier] = "Shift+"
        prefixes[Qt.ControlModifier] = "Ctrl+"
        prefixes[Qt.AltModifier] = "Alt+"
        prefixes[Qt.ControlModifier | Qt.ShiftModifier] = "Ctrl+Shift+"
        prefixes[Qt.ControlModifier | Qt.AltModifier] = "Ctrl+Alt+"
        prefixes[Qt.AltModifier | Qt.ShiftModifier] = "Alt+Shift+"
        prefixes[Qt.ControlModifier | Qt.AltModifier | Qt.ShiftModifier] = "Ctrl+Alt+Shift+"
        var prefix = prefixes[modifiers & ~Qt.KeypadModifier] || ""
        var name = keyName(key)
        return name === "" ? "" : prefix + name
    }

    function keyName(key) {
        if ((key >= Qt.Key_0 && key <= Qt.Key_9) || (key >= Qt.Key_A && key <= Qt.Key_Z))
            return String.fromCharCode(key)
        if (key >= Qt.Key_F1 && key <= Qt.Key_F12)
            return "F" + (key - Qt.Key_F1 + 1)
        var names = {}
        names[Qt.Key_Left] = "←"
        names[Qt.Key_Up] = "↑"
        names[Qt.Key_Right] = "→"
        names[Qt.Key_Down] = "↓"
        names[Qt.Key_QuoteLeft] = "`"
        names[Qt.Key_Minus] = "-"
        names[Qt.Key_Equal] = "="
        names[Qt.Key_Space] = "\uFE3A"
        names[Qt.Key_Slash] = "/"
        names[Qt.Key_Asterisk] = "*"
        names[Qt.Key_Plus] = "+"
        names[Qt.Key_Period] = "."
        names[Qt.Key_Backslash] = "\\"
        names[Qt.Key_BracketLeft] = "["
        names[Qt.Key_BracketRight] = "]"
        names[Qt.Key_Semicolon] = ";"
        names[Qt.Key_Comma] = ","
        names[Qt.Key_Apostrophe] = "'"
        names[Qt.Key_Return] = "Enter"
        names[Qt.Key_Enter] = "Enter"
        names[Qt.Key_Tab] = "Tab"
        names[Qt.Key_CapsLock] = "CapsLock"
        names[Qt.Key_Escape] = "Esc"
        names[Qt.Key_Insert] = "Insert"
        names[Qt.Key_Delete] = "Delete"
        names[Qt.Key_Home] = "Home"
        names[Qt.Key_End] = "End"
        names[Qt.Key_PageUp] = "PageUp"
        names[Qt.Key_PageDown] = "PageDown"
        return names[key] || ""
    }

    // The properties a row's bubble reads, from the row's message record.
    function bubbleContext(record, index) {
        var kind = record.isRecall ? mcTypeTip : record.normalContentType
        var attachment = record.hasAttachment && record.attachment ? record.attachment : {}
        var file = isFileMessage(kind)
        var media = kind === mcTypeImage || kind === mcTypeImageHQ || kind === mcTypeVideo
        var textual = kind === mcTypeText || isUnsupportedType(record)
        var location = record.location || {}
        var web = kind === mcTypeHtmlUrl && record.web ? record.web : {}
        var downloadStatus = record.hasAttachment ? attachment.state || 0 : 0
        var status = record.state || 0
        var reason = record.reason || 0
        return {
            type: kind,
            sentfrom: record.directionByAccount === 0,
            author: record.author || "",
            authorid: String(record.realSourceId || ""),
            originId: String(record.originId || ""),
            originName: record.originName || "",
            permission: record.permission || 0,
            id: String(record.messageId),
            unsupported: !!record.unsupported,
            text: textual ? record.text || "" : "",
            rawtext: textual ? record.rawText || "" : "",
            timestamp: record.timestampStr || "",
            direction: record.directionByAccount,
            fromsource: record.direction,
            fileId: file ? String(attachment.fileId || "") : "",
            filepath: file ? attachment.path || "" : "",
            filename: file ? attachment.filename || "" : "",
            filesize: file ? String(attachment.length || "") : "",
            messprogress: file ? attachment.progress || 0 : 0,
            status: status,
            downloadStatus: downloadStatus,
            errorReason: reason,
            messstatus: codestatustransform(kind, status, downloadStatus, reason),
            duration: kind === mcTypeVideo || kind === mcTypeAudio ? attachment.duration || 0 : 0,
            thumbnail: media || kind === mcTypeLocation ? attachment.thumbPath || "" : "",
            thumbsize: media ? Qt.size(attachment.thumbWidth || 0, attachment.thumbHeight || 0) : Qt.size(0, 0),
            mediasize: media ? Qt.size(attachment.width || 0, attachment.height || 0) : Qt.size(0, 0),
            listened: kind === mcTypeAudio ? !!attachment.listened : true,
            messindex: index,
            latitude: location.latitude || "",
            longitude: location.longitude || "",
            address: location.address || "",
            playing: !!attachment.playing,
            reftype: record.reftype || 0,
            sharetitle: web.title || "",
            sharecontent: web.description || web.title || "",
            shareimg: web.imageUrl || "",
            sharelink: web.url || "",
            ding: !!record.ding,
            thumbGif: !!attachment.thumbGif
        }
    }

    // The items of a bubble's context menu, in their order. They act on the message by its
    // id: rows come and go while the menu is open.
    function messageMenuItems(record, messstatus) {
        var kind = record.isRecall ? mcTypeTip : record.normalContentType
        var supported = !isUnsupportedType(record)
        var sendable = messstatus === 1 || record.direction === 0
        var privateMessage = record.permission === kPrivatePerm
        var media = [mcTypeImage, mcTypeImageHQ, mcTypeVideo].indexOf(kind) >= 0
        // A file goes out again only once whole: an own file uploaded, a received one
        // decrypted. Before that a forward would send nothing.
        var whole = !record.hasAttachment || !!(record.attachment && record.attachment.atRest)
        var items = []
        var add = function(title, operation) {
            items.push({ title: title, shortcut: "", icon: "", status: true, operation: operation })
        }
        if (sendable && (kind === mcTypeText || media || !supported))
            add(qsTr("Copy"), function() { dialogModel.copyMessage(record.messageId) })
        if (sendable && !privateMessage && (media || isFileType(kind)))
            add(qsTr("Save As"), function() { dialogModel.saveAsMessageById(record.messageId) })
        if (sendable && whole && kind !== mcTypeAudio && !privateMessage && supported)
            add(qsTr("Forward"), function() {
                appUi.createSelectWindow({ from: 0, messId: record.messageId }, mainWindow)
            })
        if (dialogModel.canRecallById(record.messageId) && !selfDialog && supported)
            add(qsTr("Recall"), function() { dialogModel.recallMessageById(record.messageId) })
        add(qsTr("Delete"), function() { dialogModel.removeMessageById(record.messageId) })
        return items
    }

    // A context menu from its items, as a child of the page, stored as its open menu.
    function popupMenu(items) {
        messageMenuOpen = false
        menuRow = null
        var component = Qt.createComponent("parts/RightKeyMenu.qml")
        comtactMess.contentMenu = component.createObject(comtactMess, { rightkeymodel: items })
        comtactMess.contentMenu.popup()
    }

    // The row whose message menu is open, and its place in the list when the menu opened.
    // The menu closes as soon as that row moves or goes: arriving texts push the rows up
    // (or a row goes), and a menu left where it opened would stand beside another message.
    // It does not follow the row: a menu that jumps under the pointer invites a click on the
    // wrong item, and a row pushed out of the list has no place to stand beside.
    property Item menuRow: null
    property rect menuRowPlace
    property bool messageMenuOpen: false

    function openMessageMenu(index, record, messstatus) {
        if (messstatus === 0)
            return
        dialogModel.stopPlayer()
        allMessageList.chooseMsgIndex(index)
        popupMenu(messageMenuItems(record, messstatus))
        menuRow = allMessageList.itemAtIndex(index)
        menuRowPlace = menuRow ? rowPlace(menuRow) : Qt.rect(0, 0, 0, 0)
        messageMenuOpen = !!menuRow && allMessageList.rightstatus === 1
    }

    function rowPlace(row) {
        var at = row.mapToItem(allMessageList, 0, 0)
        return Qt.rect(at.x, at.y, row.width, row.height)
    }

    // Closes the message menu once its row no longer stands where it did: the list lays out
    // what changed first, as it would before the next frame.
    function keepMenuBesideRow() {
        if (!messageMenuOpen)
            return
        if (allMessageList.rightstatus !== 1) {
            messageMenuOpen = false
            menuRow = null
            return
        }
        allMessageList.forceLayout()
        var row = menuRow
        if (row) {
            // A removed row may linger until it is destroyed; the list's row at its place is
            // then another.
            var index = allMessageList.indexAt(row.x + row.width / 2, row.y + row.height / 2)
            var now = rowPlace(row)
            var near = function(a, b) { return Math.abs(a - b) < 0.5 }
            if (index >= 0 && allMessageList.itemAtIndex(index) === row && near(now.x, menuRowPlace.x)
                    && near(now.y, menuRowPlace.y) && near(now.width, menuRowPlace.width)
                    && near(now.height, menuRowPlace.height))
                return
        }
        messageMenuOpen = false
        menuRow = null
        // Controls 1's Menu has no public close; this dismisses it as a press outside it does.
        comtactMess.contentMenu.__dismissMenu()
    }

    onMenuRowChanged: Qt.callLater(keepMenuBesideRow)

    Connections {
        target: messageModule.messageMenuOpen ? messageModule.menuRow : null
        function onYChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onHeightChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
    }

    Connections {
        target: messageModule.messageMenuOpen ? allMessageList : null
        function onContentYChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onOriginYChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onCountChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onHeightChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onWidthChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onRightstatusChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
    }

    Connections {
        target: messageModule.messageMenuOpen ? dialogModel : null
        function onRowsInserted() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onRowsRemoved() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onRowsMoved() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onModelReset() { Qt.callLater(messageModule.keepMenuBesideRow) }
        function onLayoutChanged() { Qt.callLater(messageModule.keepMenuBesideRow) }
    }

    // A right click on a member's portrait in a group: mention that member.
    function mentionSender(record) {
        if (dialogFunc.isCancellationUser(record.realSourceId)) {
            appUi.createConfirmDialog(mainWindow, { okLabel: qsTr("Sure"),
                                                    content: qsTr("The accout has exited group,unable to be @") })
            return
        }
        personAtMenu.openAt(activeId, record.realSourceId)
    }

    function scrollToNewest() {
        allMessageList.positionViewAtBeginning()
    }

    // An image of the given width and height; without a width, its width follows its
    // picture's shape.
    function imageMarkup(source, width, height) {
        var sized = (width ? " width=\"" + width + "\"" : "") + (height ? " height=\"" + height + "\"" : "")
        return "<img src=\"" + Constants.escapeHtml(source) + "\"" + sized + " style=\"vertical-align:bottom\" />"
    }

    function insertMention(position, agreement) {
        // The token goes into the URL percent-encoded, as mentionImageName makes it: a name's
        // "/", "%", "#" or "&" is then no part of the address, and the provider and the send
        // decode it once. The chip's height as the provider draws it: 20 at the desktop's scale.
        messageField.insert(position, imageMarkup("image://velmora.emoji/5/1/0/" + encodeURIComponent(agreement), 0,
                                                  Math.floor(20 * appUi.currDpiScaling)))
    }

    function removeSelection() {
        if (messageField.selectionStart !== messageField.selectionEnd)
            messageField.remove(messageField.selectionStart, messageField.selectionEnd)
    }

    function pasteText() {
        removeSelection()
        switch (desktopFunc.clipboardFormat()) {
        case 1:
            sendFilesModel.chooseFiles(desktopFunc.getClipboardImage())
            break
        case 2:
            // The text comes ready for the rich field (escaped, its emoji and mentions as
            // images, its lines as paragraphs): escaping it again would send the markup.
            messageField.insert(messageField.cursorPosition, desktopFunc.getClipboardText())
            break
        case 3:
            sendFilesModel.chooseFiles(desktopFunc.getClipboardUrls())
            break
        }
    }

    function copyText(doc, start, end) {
        desktopFunc.copyText(doc, start, end)
    }

    function cutText(doc, start, end) {
        copyText(doc, start, end)
        messageField.remove(start, end)
    }

    function deleteText() {
        removeSelection()
    }

    // The member list of a group, over the composer at the cursor.
    function placeGroupAtList() {
        var count = groupAtModel.getMemberCount()
        var height = appUi.dpiScaling(25) * Math.min(count, 5)
        var origin = appUi.getAbsolutePosition(messageField)
        var rect = messageField.cursorRectangle
        var cursorX = origin.x + rect.x
        var cursorY = origin.y + rect.y
        var bottom = contentwrap.height - appUi.dpiScaling(40)
        crumbloader.height = height
        crumbloader.x = cursorX + crumbloader.width > contentwrap.width
                ? contentwrap.width - crumbloader.width - 2 : cursorX
        crumbloader.y = cursorY < bottom ? cursorY - height : bottom - height
    }

    function showGroupAtList() {
        groupAtModel.load(activeId)
        mainWindow.crumb = 8
        placeGroupAtList()
    }

    function searchGroupAtList(reachText) {
        groupAtModel.search(reachText)
        if (groupAtModel.getMemberCount() === 0) {
            mainWindow.crumb = 0
            return
        }
        mainWindow.crumb = 8
        placeGroupAtList()
    }

    function deactivateGroupAt() {
        mainWindow.crumb = 0
        messageField.groupAtPosition = 0
        messageField.cutOffPosition = 0
    }

    // Follows a mention being typed in a group: "@" opens the member list, the text typed
    // after it searches the members.
    function followMention() {
        var length = messageField.length
        var change = length - messageField.txtLength
        messageField.txtLength = length
        if (!groupDialog || change === 0)
            return
        var cursor = messageField.cursorPosition
        if (change > 0 && messageField.getText(cursor - 1, cursor) === "@") {
            showGroupAtList()
            messageField.groupAtPosition = cursor
            messageField.cutOffPosition = 0
            appUi.log("groupAtPosition :", cursor)
            return
        }
        if (messageField.groupAtPosition === 0)
            return
        if (change > 0)
            messageField.cutOffPosition = messageField.cutOffPosition === 0 ? cursor
                                                                           : messageField.cutOffPosition + change
        else
            messageField.cutOffPosition += change
        var typed = messageField.getText(messageField.groupAtPosition, messageField.cutOffPosition)
        if (change < 0 && typed === "")
            showGroupAtList()
        else
            searchGroupAtList(typed)
    }

    // At most the longest message the field takes.
    // Keeps the first maxInputLength characters with their formatting, counted as the paste
    // counts them, so that the cut falls between whole characters (a flag, an emoji with its
    // skin tone) and what is sent is what the field shows. Removing the rest in place leaves
    // the cursor where it was, or at the cut when it was beyond it; a replaced text would put
    // it back to the start. A field of no more positions than the limit holds no more
    // characters: only a longer one is counted.
    function limitLength() {
        var limit = Constants.maxInputLength
        if (messageField.length <= limit)
            return
        var end = desktopFunc.charactersEnd(messageField.textDocument, limit)
        if (end < messageField.length)
            messageField.remove(end, messageField.length)
    }

    // Blank: nothing but white space. An inline image is content (U+FFFC in the plain text).
    function isBlank() {
        return messageField.getText(0, messageField.length).replace(/\s/g, "") === ""
    }

    function handleKey(event) {
        var shortcut = getKeyData(event.key, event.modifiers)
        var enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (mainWindow.crumb === 8) {
            if (event.key === Qt.Key_Escape) {
                deactivateGroupAt()
            } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down || enter) {
                if (event.key === Qt.Key_Up)
                    groupAtModel.prev()
                else if (event.key === Qt.Key_Down)
                    groupAtModel.next()
                else
                    groupAtModel.clickItemByKey()
                event.accepted = true
                return
            }
        }
        if (enter && (event.modifiers & Qt.AltModifier)) {
            messageField.insert(messageField.length, "<br />")
            messageField.cursorPosition = messageField.length
            event.accepted = true
            return
        }
        if (shortcut === settingModel.sendPublicShortcut) {
            appUi.log("shortkey to send public messgae")
            event.accepted = true
            writeAndSendMessage.sendMessage(kPublicPerm, selfDialog ? "r" : "l")
            return
        }
        if (shortcut === settingModel.sendPrivateShortcut && !selfDialog) {
            appUi.log("shortkey to send private messgae")
            event.accepted = true
            writeAndSendMessage.sendMessage(kPrivatePerm, "r")
            return
        }
        if (!(event.modifiers & Qt.ControlModifier))
            return
        var start = messageField.selectionStart
        var end = messageField.selectionEnd
        if (event.key === Qt.Key_C)
            copyText(messageField.textDocument, start, end)
        else if (event.key === Qt.Key_V)
            pasteText()
        else if (event.key === Qt.Key_X)
            cutText(messageField.textDocument, start, end)
        else if (event.key === Qt.Key_D)
            deleteText()
        else
            return
        event.accepted = true
    }

    function fieldMenuItems() {
        var items = []
        var add = function(title, operation) {
            items.push({ title: title, shortcut: "", icon: "", status: true, operation: operation })
        }
        var selected = messageField.selectionStart !== messageField.selectionEnd
        var start = messageField.selectionStart
        var end = messageField.selectionEnd
        if (selected) {
            add(qsTr("Copy"), function() { copyText(messageField.textDocument, start, end) })
            add(qsTr("Cut"), function() { cutText(messageField.textDocument, start, end) })
        }
        add(qsTr("Paste"), pasteText)
        if (selected)
            add(qsTr("Delete"), function() { messageField.remove(start, end) })
        return items
    }

    Component.onCompleted: {
        activeType = dialogModel.activeType
        activeId = dialogModel.activeId
        dialogModel.uiActivated(activeType, activeId, messageField.textDocument)
    }
    Component.onDestruction: dialogModel.uiDeactivated(activeType, activeId)

    C1.SplitView {
        id: messageSplit
        objectName: "messageSplit"
        anchors.fill: parent
        orientation: Qt.Vertical
        handleDelegate: Item {
            height: 1
        }

        Component.onCompleted: {
            messageField.forceActiveFocus()
            messageModule.deactivateGroupAt()
        }

        Item {
            id: listArea
            Layout.fillHeight: true

            ListView {
                id: allMessageList
                objectName: "allMessageList"

                property bool firstUnreadMessageRender: false
                property var editMsgId: -1
                property int editStart: 0
                property int editEnd: 0
                property int groupcrumbstatus: mainWindow.crumb
                property int rightstatus: comtactMess.contentMenu ? comtactMess.contentMenu.rightkeystatus : 0
                // The row a mention notice scrolled to; it blinks.
                property int scrollto: -1

                signal messageListClick()
                signal chooseMsgIndex(int index)
                signal chooseTextEdit(int index)

                x: -2
                width: parent.width - appUi.dpiScaling(26)
                height: parent.height
                verticalLayoutDirection: ListView.BottomToTop
                boundsBehavior: Flickable.StopAtBounds
                displayMarginBeginning: appUi.dpiScaling(40)
                displayMarginEnd: appUi.dpiScaling(40)
                cacheBuffer: 0
                interactive: [8, 10, 11].indexOf(groupcrumbstatus) < 0 && rightstatus !== 1
                model: dialogModel

                C2.ScrollBar.vertical: C2.ScrollBar {
                    parent: listArea
                    x: allMessageList.x + allMessageList.width + appUi.dpiScaling(5)
                    height: allMessageList.height
                    minimumSize: 0.1
                    snapMode: C2.ScrollBar.SnapOnRelease
                }

                delegate: Item {
                    id: messageDelegate

                    // The record, parsed once per row; the bubbles read it as `message`.
                    property var message: JSON.parse(model.message)
                    readonly property bool sentByUser: message.directionByAccount === 0
                    readonly property var bubble: messageModule.bubbleContext(message, index)
                    readonly property bool tip: messageModule.isTipsType(bubble.type)

                    objectName: "messageRow" + index
                    width: allMessageList.width
                    height: rowColumn.height + appUi.dpiScaling(20)

                    // Half of the row, or of the list when the row is taller, is in view: a
                    // mention in it has been read, and the mention notice no longer names it.
                    readonly property bool inView: {
                        var top = Math.max(y, allMessageList.contentY)
                        var bottom = Math.min(y + height, allMessageList.contentY + allMessageList.height)
                        return bottom - top >= Math.min(height, allMessageList.height) / 2
                    }

                    function mentionSeen() {
                        if (inView && dialogModel.unreadAtCount > 0)
                            dialogModel.unreadAtSeen(message.messageId)
                    }

                    onInViewChanged: mentionSeen()

                    Connections {
                        target: dialogModel
                        function onUnreadAtChanged() { messageDelegate.mentionSeen() }
                    }

                    Component.onCompleted: {
                        if (message.isFirstUnreadMessage)
                            allMessageList.firstUnreadMessageRender = true
                        mentionSeen()
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            mainWindow.crumb = 0
                            allMessageList.editMsgId = -1
                            allMessageList.messageListClick()
                        }
                    }

                    Rectangle {
                        id: highlight
                        objectName: "highlight"
                        property bool blinking: blink.running
                        visible: false
                        x: (messageDelegate.sentByUser ? appUi.dpiScaling(20) : -appUi.dpiScaling(20))
                           - appUi.dpiScaling(50)
                        y: -appUi.dpiScaling(10)
                        width: parent.width + appUi.dpiScaling(100)
                        height: parent.height + appUi.dpiScaling(20)
                        color: Constants.colors.neuterColor2

                        SequentialAnimation {
                            id: blink
                            loops: 3
                            NumberAnimation { target: highlight; property: "opacity"; from: 1; to: 0; duration: 600 }
                            NumberAnimation { target: highlight; property: "opacity"; from: 0; to: 1; duration: 600 }
                            onStarted: highlight.visible = true
                            onStopped: highlight.visible = false
                        }

                        Connections {
                            target: allMessageList
                            function onScrolltoChanged() {
                                if (allMessageList.scrollto === index)
                                    blink.restart()
                            }
                        }
                    }

                    Column {
                        id: rowColumn
                        width: parent.width
                        spacing: appUi.dpiScaling(10)

                        Item {
                            objectName: "newMessageLine"
                            visible: !!messageDelegate.message.isFirstUnreadMessage
                            width: parent.width
                            height: appUi.dpiScaling(24)

                            Row {
                                anchors.centerIn: parent
                                spacing: appUi.dpiScaling(10)
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: appUi.dpiScaling(80)
                                    height: 1
                                    color: Constants.colors.neuterColor3
                                }
                                Text {
                                    text: qsTr("Here's the new message")
                                    renderType: Text.NativeRendering
                                    font.pixelSize: appUi.dpiScaling(12)
                                    color: Constants.colors.neuterColor1
                                }
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: appUi.dpiScaling(80)
                                    height: 1
                                    color: Constants.colors.neuterColor3
                                }
                            }
                        }

                        Text {
                            objectName: "timeLine"
                            visible: text !== ""
                            width: parent.width
                            height: appUi.dpiScaling(messageDelegate.tip ? 30 : 20)
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: messageDelegate.bubble.timestamp
                            textFormat: Text.PlainText
                            renderType: Text.NativeRendering
                            font.pixelSize: appUi.dpiScaling(12)
                            color: Constants.colors.neuterColor1
                        }

                        Loader {
                            width: parent.width
                            sourceComponent: messageDelegate.tip ? tipComponent : messageComponent
                        }
                    }

                    Component {
                        id: tipComponent

                        Item {
                            objectName: "tip"
                            width: parent ? parent.width : 0
                            height: Math.max(tipText.height, editAgain.visible ? editAgain.height : 0)

                            readonly property real spacing: appUi.dpiScaling(8)
                            readonly property real linkWidth: editAgain.visible ? editAgain.width + spacing : 0

                            Text {
                                id: tipText
                                objectName: "tipText"
                                // The tip wraps in the room it has, never in its implicit
                                // width: a wrapped text's implicit width follows its width, so
                                // a width made from it loops. Its lines are centred, and the
                                // text with "Edit Again" after it stands in the row's middle.
                                x: (parent.width - width - parent.linkWidth) / 2
                                width: Math.max(0, allMessageList.width - appUi.dpiScaling(40) - parent.linkWidth)
                                // The row's text is rich text the model built (escaped, emoji
                                // as the provider's images): shown as styled text, never left
                                // to guessing, so entities read as what they stand for and a
                                // name's tags as tags. Its line breaks are paragraph
                                // separators: notices such as the new group's member list
                                // break where their line feed was. The model bounds its length.
                                text: (messageDelegate.message.text || "").replace(/[\u2028\u2029]/g, "<br>")
                                textFormat: Text.StyledText
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(12)
                                color: Constants.colors.neuterColor1
                            }

                            Text {
                                id: editAgain
                                objectName: "editAgain"
                                // Just after the widest line of the centred text.
                                x: tipText.x + (tipText.width + tipText.contentWidth) / 2 + parent.spacing
                                visible: !!messageDelegate.message.recallEdit
                                text: qsTr("Edit Again")
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(12)
                                color: Constants.colors.applyColorB0

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        dialogModel.copyMessage(messageDelegate.message.messageId)
                                        messageField.selectAll()
                                        messageModule.pasteText()
                                    }
                                }
                            }
                        }
                    }

                    Component {
                        id: messageComponent

                        Item {
                            width: parent ? parent.width : 0
                            height: messageRow.height

                            Row {
                                id: messageRow
                                objectName: "messageRow"
                                anchors.right: messageDelegate.sentByUser ? parent.right : undefined
                                spacing: appUi.dpiScaling(8)
                                layoutDirection: messageDelegate.sentByUser ? Qt.RightToLeft : Qt.LeftToRight

                                Item {
                                    id: avatarwrap
                                    width: appUi.dpiScaling(messageDelegate.sentByUser ? 42 : 40)
                                    height: appUi.dpiScaling(40)

                                    Parts.WanePortrait {
                                        portwidth: appUi.dpiScaling(32)
                                        portimg: messageDelegate.message.avatar || ""
                                        portraitAsynch: false
                                    }

                                    Library.PopupMouseArea {
                                        objectName: "avatarArea"
                                        anchors.fill: parent
                                        target: personAtMenu
                                        onClicked: {
                                            if (mouse.button === Qt.LeftButton) {
                                                comtactMess.showSender(messageDelegate.message.realSourceId)
                                            } else if (messageModule.groupDialog && !messageDelegate.sentByUser) {
                                                messageModule.mentionSender(messageDelegate.message)
                                            }
                                        }
                                    }
                                }

                                Column {
                                    spacing: appUi.dpiScaling(2)

                                    Text {
                                        objectName: "authorName"
                                        visible: messageModule.groupDialog && !messageDelegate.sentByUser
                                        // One line as wide as a bubble may be (the model cuts
                                        // the name it gives), elided at its end.
                                        width: Math.min(implicitWidth, allMessageList.width * 0.7)
                                        text: messageDelegate.bubble.author
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        textFormat: Text.PlainText
                                        renderType: Text.NativeRendering
                                        font.pixelSize: appUi.dpiScaling(12)
                                        color: Constants.colors.neuterColor1
                                    }

                                    Row {
                                        spacing: appUi.dpiScaling(8)
                                        layoutDirection: messageRow.layoutDirection
                                        anchors.right: messageDelegate.sentByUser ? parent.right : undefined

                                        Loader {
                                            id: messpart
                                            objectName: "messpart"
                                            readonly property var context: messageDelegate.bubble
                                            property int type: context.type
                                            property bool sentfrom: context.sentfrom
                                            property string author: context.author
                                            property string authorid: context.authorid
                                            property string originId: context.originId
                                            property string originName: context.originName
                                            property int permission: context.permission
                                            property string id: context.id
                                            property bool unsupported: context.unsupported
                                            property string text: context.text
                                            property string rawtext: context.rawtext
                                            property string timestamp: context.timestamp
                                            property int direction: context.direction
                                            property int fromsource: context.fromsource
                                            property string fileId: context.fileId
                                            property string filepath: context.filepath
                                            property string filename: context.filename
                                            property string filesize: context.filesize
                                            property int messprogress: context.messprogress
                                            property int status: context.status
                                            property int downloadStatus: context.downloadStatus
                                            property int errorReason: context.errorReason
                                            property int messstatus: context.messstatus
                                            property int duration: context.duration
                                            property string thumbnail: context.thumbnail
                                            property size thumbsize: context.thumbsize
                                            property size mediasize: context.mediasize
                                            property bool listened: context.listened
                                            property int messindex: context.messindex
                                            property var latitude: context.latitude
                                            property var longitude: context.longitude
                                            property string address: context.address
                                            property bool playing: context.playing
                                            property int reftype: context.reftype
                                            property string sharetitle: context.sharetitle
                                            property string sharecontent: context.sharecontent
                                            property string shareimg: context.shareimg
                                            property string sharelink: context.sharelink
                                            property bool ding: context.ding
                                            property bool thumbGif: context.thumbGif

                                            source: messageModule.selectMessPart(type, messstatus, fromsource)

                                            MouseArea {
                                                objectName: "bubbleMenuArea"
                                                anchors.fill: parent
                                                acceptedButtons: Qt.RightButton
                                                onClicked: messageModule.openMessageMenu(index, messageDelegate.message,
                                                                                         messpart.messstatus)
                                            }
                                        }

                                        Image {
                                            objectName: "errorflag"
                                            anchors.verticalCenter: messpart.verticalCenter
                                            visible: messpart.messstatus > 1
                                            width: appUi.dpiScaling(16)
                                            height: appUi.dpiScaling(16)
                                            source: "qrc:/messfail.svg"

                                            MouseArea {
                                                anchors.fill: parent
                                                cursorShape: Qt.PointingHandCursor
                                                onClicked: dialogModel.retryMessageById(messageDelegate.message.messageId)
                                            }
                                        }

                                        Text {
                                            objectName: "failText"
                                            anchors.verticalCenter: messpart.verticalCenter
                                            visible: messpart.messstatus === 3
                                            text: messageDelegate.message.direction === 0
                                                  ? qsTr("Message encryption failed") : qsTr("Message decryption failed")
                                            renderType: Text.NativeRendering
                                            font.pixelSize: appUi.dpiScaling(12)
                                            color: Constants.colors.neuterColor1
                                        }

                                        Parts.Loading {
                                            objectName: "sending"
                                            anchors.verticalCenter: messpart.verticalCenter
                                            visible: messpart.type === messageModule.mcTypeText && messpart.messstatus === 0
                                            running: visible
                                            size: 16
                                        }
                                    }

                                    Text {
                                        objectName: "originLine"
                                        visible: !messageDelegate.sentByUser && messpart.permission === messageModule.kPublicPerm
                                        width: Math.min(implicitWidth, allMessageList.width / 2)
                                        height: appUi.dpiScaling(15)
                                        elide: Text.ElideMiddle
                                        text: settingModel.penNameVisible
                                              ? qsTr("Pen Name:") + messpart.originName + " ID:" + messpart.originId
                                              : "ID:" + messpart.originId
                                        textFormat: Text.PlainText
                                        renderType: Text.NativeRendering
                                        font.pixelSize: appUi.dpiScaling(12)
                                        color: Constants.colors.neuterColor1
                                    }

                                    Row {
                                        objectName: "receiptMark"
                                        visible: !messageDelegate.sentByUser && !!messageDelegate.message.isReceipt
                                        width: appUi.dpiScaling(66)
                                        height: appUi.dpiScaling(20)
                                        spacing: appUi.dpiScaling(2)

                                        Image {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: appUi.dpiScaling(13)
                                            height: appUi.dpiScaling(13)
                                            source: "qrc:/receipt.svg"
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: qsTr("Receipt Message")
                                            renderType: Text.NativeRendering
                                            font.pixelSize: appUi.dpiScaling(12)
                                            color: Constants.colors.neuterColor1
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: jumpButton
                objectName: "jumpButton"
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(8)
                visible: dialogModel.activeUnreads > 0 && !allMessageList.firstUnreadMessageRender
                width: jumpRow.width + appUi.dpiScaling(26)
                height: appUi.dpiScaling(32)
                radius: height / 2
                color: jumpArea.containsMouse ? Constants.colors.neuterColor7 : Constants.colors.neuterColor9

                Row {
                    id: jumpRow
                    anchors.centerIn: parent
                    spacing: appUi.dpiScaling(4)
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        width: appUi.dpiScaling(16)
                        height: appUi.dpiScaling(16)
                        source: "qrc:/scrolltop.svg"
                    }
                    Text {
                        objectName: "jumpText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: dialogModel.activeUnreads + qsTr(" Unread Message")
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor4
                    }
                }

                MouseArea {
                    id: jumpArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        var row = dialogModel.locateFirstUnreadMessage()
                        appUi.log("the frist unread message position is:", row)
                        allMessageList.positionViewAtIndex(row, ListView.End)
                    }
                }
            }

            Rectangle {
                id: noticearea
                objectName: "noticearea"
                anchors.right: allMessageList.right
                anchors.bottom: parent.bottom
                anchors.margins: appUi.dpiScaling(8)
                visible: dialogModel.unreadAtCount > 0
                width: noticeText.width + appUi.dpiScaling(40)
                height: appUi.dpiScaling(32)
                radius: appUi.dpiScaling(8)
                border.width: 1
                border.color: Constants.colors.neuterColor5

                Text {
                    id: noticeText
                    objectName: "noticeText"
                    x: appUi.dpiScaling(10)
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialogModel.unreadAtCount === 1 ? dialogModel.unreadAtName + qsTr("mentioned you")
                                                          : dialogModel.unreadAtCount + qsTr("people mentioned you")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.mainColor0
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        var row = dialogModel.takeNextUnreadAt()
                        allMessageList.positionViewAtIndex(row, ListView.Beginning)
                        allMessageList.scrollto = -1
                        allMessageList.scrollto = row
                    }
                }

                Image {
                    objectName: "noticeClose"
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(10)
                    anchors.verticalCenter: parent.verticalCenter
                    width: appUi.dpiScaling(14)
                    height: appUi.dpiScaling(14)
                    source: closeArea.containsMouse ? "qrc:/delete_active.svg" : "qrc:/delete.svg"

                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialogModel.clearUnreadAt()
                    }
                }
            }
        }

        Rectangle {
            id: writeAndSendMessage
            objectName: "writeAndSendMessage"

            function sendMessage(messageType, sendBtnPosition) {
                if (!messageModule.groupDialog && dialogFunc.isCancellationUser(messageModule.activeId)) {
                    appUi.createConfirmDialog(mainWindow, {
                        okLabel: qsTr("Sure"),
                        content: qsTr("The account has been cancelled,unable to send message")
                    })
                    return
                }
                if (messageModule.isBlank()) {
                    emptymessnotice.anchors.rightMargin = appUi.dpiScaling(sendBtnPosition === "l" ? 95 : 5)
                    emptymessnotice.visible = true
                    return
                }
                dialogModel.sendDocument(messageField.textDocument, messageType)
                messageModule.scrollToNewest()
                messageField.remove(0, messageField.length)
            }

            height: mainWindow.messageInputHeight
            Layout.minimumHeight: appUi.dpiScaling(120)
            Layout.maximumHeight: messageSplit.height - appUi.dpiScaling(100)
            color: Constants.colors.neuterColor5
            onHeightChanged: mainWindow.messageInputHeight = height

            MouseArea {
                anchors.fill: parent
                onPressed: {
                    mainWindow.crumb = 0
                    mouse.accepted = false
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Constants.colors.neuterColor3
            }

            Item {
                id: messagefn
                objectName: "messagefn"
                width: parent.width
                height: appUi.dpiScaling(48)

                MouseArea {
                    anchors.fill: parent
                    onPressed: mainWindow.crumb = 0
                }

                ListView {
                    id: msgmorelist
                    objectName: "msgmorelist"
                    x: appUi.dpiScaling(10)
                    width: appUi.dpiScaling(260)
                    height: parent.height
                    orientation: ListView.Horizontal
                    interactive: false
                    model: ["emoji", "sendfile", "screenshot"]

                    delegate: Item {
                        objectName: modelData + "Fn"
                        width: appUi.dpiScaling(48)
                        height: appUi.dpiScaling(48)

                        Image {
                            anchors.centerIn: parent
                            width: appUi.dpiScaling(22)
                            height: appUi.dpiScaling(22)
                            source: "qrc:/" + modelData + (fnArea.containsMouse ? "_active" : "") + ".svg"
                        }

                        Library.PopupMouseArea {
                            id: fnArea
                            objectName: "fnArea"
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton
                            // Cells without a popup are their own target: nothing of theirs is open.
                            target: modelData === "emoji" ? emojiPopup : fnArea
                            onOpenClicked: {
                                if (modelData === "emoji") {
                                    emojiPopup.openAt(fnArea, width / 2, 0)
                                } else if (modelData === "sendfile") {
                                    mainWindow.crumb = 0
                                    openDialog.open()
                                    messageModule.scrollToNewest()
                                } else {
                                    if (settingModel.hide)
                                        mainWindow.hide()
                                    screenShotModel.getScreenBackground()
                                }
                            }
                        }

                        Item {
                            objectName: "shotSettingStrip"
                            visible: modelData === "screenshot"
                            anchors.right: parent.right
                            anchors.rightMargin: appUi.dpiScaling(5)
                            width: appUi.dpiScaling(10)
                            height: parent.height

                            Image {
                                anchors.centerIn: parent
                                width: appUi.dpiScaling(6)
                                height: appUi.dpiScaling(4)
                                source: "qrc:/shotsetting.svg"
                            }

                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: shotSetting.open()
                            }
                        }
                    }
                }

                Parts.ShotScreenSetting {
                    id: shotSetting
                    x: msgmorelist.x + appUi.dpiScaling(90)
                    y: msgmorelist.y + appUi.dpiScaling(40)
                }
            }

            C1.TextArea {
                id: messageField
                objectName: "messageField"

                property int groupAtPosition: 0
                property int cutOffPosition: 0
                property int txtLength: 0

                x: appUi.dpiScaling(3)
                anchors.top: messagefn.bottom
                anchors.topMargin: 1
                width: parent.width - appUi.dpiScaling(15)
                height: parent.height - sendbutton.height - messagefn.height - appUi.dpiScaling(10)
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.WrapAnywhere
                font.family: "Arial,Microsoft YaHei"
                font.pixelSize: appUi.dpiScaling(14)
                frameVisible: false
                backgroundVisible: false
                selectByMouse: true

                style: C1Styles.TextAreaStyle {
                    scrollBarBackground: Rectangle {
                        implicitWidth: appUi.dpiScaling(6)
                        radius: appUi.dpiScaling(3)
                        color: Constants.colors.neuterColor2
                    }
                    handle: Rectangle {
                        implicitWidth: appUi.dpiScaling(6)
                        radius: appUi.dpiScaling(3)
                        color: Constants.colors.neuterColor3
                    }
                    incrementControl: null
                    decrementControl: null
                }

                Keys.onPressed: messageModule.handleKey(event)
                onLengthChanged: {
                    messageModule.limitLength()
                    messageModule.followMention()
                }
                onCursorPositionChanged: {
                    if (groupAtPosition > 0 && cursorPosition < groupAtPosition)
                        messageModule.deactivateGroupAt()
                }
                onActiveFocusChanged: {
                    if (activeFocus)
                        messageModule.deactivateGroupAt()
                }

                MouseArea {
                    objectName: "fieldMenuArea"
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    hoverEnabled: true
                    cursorShape: mouseX > width - appUi.dpiScaling(10) ? Qt.ArrowCursor : Qt.IBeamCursor
                    onClicked: {
                        if (mainWindow.crumb === 8)
                            messageModule.deactivateGroupAt()
                        messageModule.popupMenu(messageModule.fieldMenuItems())
                    }
                }
            }

            Item {
                id: sendbutton
                objectName: "sendbutton"
                visible: productFunc.featurePubPrivSupport
                anchors.right: parent.right
                anchors.rightMargin: appUi.dpiScaling(16)
                anchors.bottom: messageField.bottom
                anchors.bottomMargin: -appUi.dpiScaling(3) - height
                width: appUi.dpiScaling(192)
                height: appUi.dpiScaling(32)

                Parts.NormalButton {
                    id: overtSendButton
                    objectName: "overtSendButton"
                    x: messageModule.selfDialog ? parent.width - width : 0
                    btnWidth: 88
                    btnHeight: 32
                    btnRadius: 8
                    btnFontSize: 14
                    btnText: qsTr("public")
                    btnTextColor: Constants.colors.neuterColor4
                    btnBgColor: Constants.colors.applyColorB0
                    btnBgColorHoverd: Constants.colors.applyColorB1
                    btnSendType: messageModule.kPublicPerm
                    btnPosition: messageModule.selfDialog ? "r" : "l"
                    btnClickFn: writeAndSendMessage.sendMessage
                }

                Parts.NormalButton {
                    id: privateSendButton
                    objectName: "privateSendButton"
                    anchors.right: parent.right
                    visible: !messageModule.selfDialog
                    btnWidth: 88
                    btnHeight: 32
                    btnRadius: 8
                    btnFontSize: 14
                    btnText: qsTr("private")
                    btnTextColor: Constants.colors.neuterColor4
                    btnBgColor: Constants.colors.applyColorC0
                    btnBgColorHoverd: Constants.colors.applyColorC1
                    btnSendType: messageModule.kPrivatePerm
                    btnPosition: "r"
                    btnClickFn: writeAndSendMessage.sendMessage
                }
            }

            Item {
                id: emptymessnotice
                objectName: "emptymessnotice"
                visible: false
                anchors.right: parent.right
                anchors.rightMargin: appUi.dpiScaling(5)
                anchors.bottom: sendbutton.top
                anchors.bottomMargin: appUi.dpiScaling(5)
                width: appUi.dpiScaling(120)
                height: appUi.dpiScaling(40)
                onVisibleChanged: {
                    if (visible)
                        noticeTimer.restart()
                }

                Parts.CrumbBackground {
                    anchors.centerIn: parent
                    // Turned by 90 degrees: drawn with the box's sides swapped.
                    rw: parent.height
                    rh: parent.width
                    hasborder: true
                    bordercolor: Constants.colors.neuterColor1
                    fillcolor: Constants.colors.neuterColor4
                    radius: 8
                    angle: appUi.dpiScaling(8)
                    angledis: appUi.dpiScaling(55)
                    rotationedge: 90
                }

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Message to be sent cannot be empty")
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }

                Timer {
                    id: noticeTimer
                    interval: 3000
                    onTriggered: emptymessnotice.visible = false
                }
            }
        }
    }

    EmojiPopup {
        id: emojiPopup
        onEmojiClicked: {
            messageModule.removeSelection()
            messageField.insert(messageField.cursorPosition,
                                messageModule.imageMarkup(url + "/" + unicode, appUi.dpiScaling(20), appUi.dpiScaling(20)))
            messageField.forceActiveFocus()
        }
    }

    Connections {
        target: groupAtModel
        function onGroupAtCompleted() {
            var start = messageField.groupAtPosition - 1
            var end = messageField.groupAtPosition + groupAtModel.getSearchTextStr()
            // The list closes first, so that the edit below is not taken for typing.
            messageModule.deactivateGroupAt()
            messageField.remove(start, end)
            messageModule.insertMention(start, groupAtModel.atAgreement())
            messageField.forceActiveFocus()
        }
    }

    Connections {
        target: personAtMenu
        function onAtClicked(groupId, accountId) {
            messageModule.insertMention(messageField.cursorPosition, groupAtModel.atAgreement(groupId, accountId))
            // Before the menu closes: a menu that still holds the focus hands it to the
            // window when it closes.
            messageField.forceActiveFocus()
        }
    }

    Connections {
        target: dialogModel
        function onShowSaveDialog(source, folder, target, filters) {
            saveDialog.openFor(source, folder, target, filters)
        }
    }

    Connections {
        target: screenShotModel
        function onShowSaveDialog(source, folder, target, filters) {
            saveDialog.openFor(source, folder, target, filters)
        }
        function onBackgroundReady() {
            appUi.createScreenShotWindow()
        }
    }

    Connections {
        target: mainWindow
        function onCrumbChanged() {
            if (mainWindow.crumb === 0)
                messageField.forceActiveFocus()
        }
    }
}
