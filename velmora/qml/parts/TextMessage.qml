// The text bubble: the message's rich text with its web links made clickable, as wide as
// the text up to 70 % of the free row width and clipped to the bubble. Public messages can
// be selected and copied.
import QtQuick 2.11
import Velmora.Text 1.0
import "../js/constants.js" as Constants

MessageBubble {
    id: textBubble

    readonly property var palette: look("text", messpart.sentfrom, messpart.permission)
    readonly property bool publicMessage: messpart.permission === 1
    readonly property int maxWidth: 0.7 * (comtactMess.width - appUi.dpiScaling(30)
                                           - avatarwrap.width - messageRow.spacing)
    readonly property int sidePadding: appUi.dpiScaling(12)
    readonly property int topPadding: appUi.dpiScaling(9)
    readonly property string linkPattern:
        "(https?|http|ftp|file|www):\\/\\/[-A-Za-z0-9+&@#/%?=~_|!:,.;]+[-A-Za-z0-9+&@#/%=~_|]"
    // A text shows up to its 300th emoji, picture or character, and up to its 10,000th
    // character. Qt's rich-text import and layout cost grows faster than the pictures
    // (10,000 held the window for seconds); a character outside the Basic Multilingual Plane
    // (the emoji the table has no picture for) costs the layout milliseconds, drawn from the
    // colour emoji font; and a long text of ordinary characters costs some 5 µs a character.
    // A peer need not keep to the composer's 2,000 characters. The cut falls between
    // characters as a person sees them (RichTextCut). The rest of a longer text is a click
    // away: the link after the cut copies the stored text whole, as the row menu's Copy does.
    readonly property int mostEmoji: 300
    readonly property int mostCharacters: 10000
    readonly property string wholeTextLink: "velmora:copy-whole-text"
    readonly property string shownText: RichTextCut.cut(messpart.text, mostEmoji, mostCharacters)
    // What follows the cut, as far as a link cut short could run on.
    readonly property string cutAway: messpart.text.slice(shownText.length, shownText.length + mostLinkLookahead + 1)
    readonly property int mostLinkLookahead: 2048
    property var contextMenu: null
    // The whole text is selected while the bubble's menu is open, to show what the menu acts
    // on; the selection goes when the menu does.
    property bool selectedForMenu: false

    // The rich text of a message with its links as anchors in the link colour of the
    // bubble. Addresses given as "www." without a scheme become "http://www." links that
    // still read "www.". Only web links become anchors: a click hands the URL to the
    // desktop's default handler, so "ftp:" and "file:" addresses stay text. `rest` is what
    // the bubble's cut left out after the text, if anything: a link at the end of the text
    // that it carries on is an address cut short, and stays text.
    function markLinks(text, sent, rest) {
        var spaced = text.replace(/http:/g, " http:")
        var links = new RegExp(linkPattern, "g")
        if (links.test(spaced))
            return "<p>" + markMatches(spaced, false, sent, rest) + "</p>"
        var fromWww = spaced.replace(/www\./g, " http://www.")
        if (new RegExp(linkPattern, "g").test(fromWww))
            return "<p>" + markMatches(fromWww, true, sent, rest) + "</p>"
        return "<p>" + text
    }

    function markMatches(text, fromWww, sent, rest) {
        var links = new RegExp(linkPattern, "g")
        var marked = ""
        var last = 0
        var match
        while ((match = links.exec(text)) !== null) {
            var link = linkAt(text, match.index, match[0])
            if (link === "") {
                // Nothing before the escaped character is a link; what follows it may hold one.
                links.lastIndex = match.index + 1
                continue
            }
            var before = text.slice(last, match.index)
            marked += fromWww ? before : markWww(before, sent)
            var cutShort = match.index + link.length === text.length && linkRunsOn(link, rest, fromWww)
            marked += cutShort ? shownLink(link, fromWww) : anchor(link, fromWww, sent)
            last = match.index + link.length
            links.lastIndex = last
        }
        return marked + text.slice(last)
    }

    // Whether the text cut away after a link carries it on: read together, the link and what
    // follows make a longer link, or what follows is address characters as far as the bubble
    // looks (mostLinkLookahead).
    function linkRunsOn(link, rest, fromWww) {
        if (!rest)
            return false
        var looked = rest.slice(0, mostLinkLookahead)
        var next = looked.replace(/http:/g, " http:")
        if (fromWww)
            next = next.replace(/www\./g, " http://www.")
        var joined = link + next
        var found = new RegExp("^(?:" + linkPattern + ")").exec(joined)
        if (found !== null && linkAt(joined, 0, found[0]).length > link.length)
            return true
        return rest.length > mostLinkLookahead && /^[-A-Za-z0-9+&@#\/%?=~_|!:,.;]*$/.test(looked)
    }

    // The link of a match at `at` of the escaped text. The pattern admits "&" and ";", so a
    // match runs on into the entities of the characters that follow an address as its
    // writer ends it: a quote or an angle bracket, or an ampersand at its end. The link ends
    // where the first of those begins, then as the pattern ends links; "" when no link is
    // left.
    function linkAt(text, at, found) {
        var end = found.length
        // An entity that begins inside the match ends at most 5 characters after it.
        var near = text.slice(at, at + end + 5)
        var entities = ["&quot;", "&lt;", "&gt;"]
        for (var i = 0; i < entities.length; ++i) {
            var entity = near.indexOf(entities[i])
            if (entity >= 0 && entity < end)
                end = entity
        }
        var link = found.slice(0, end)
        for (;;) {
            var tail = /&amp;?$/.exec(link)
            if (tail === null || text.charAt(at + tail.index + 4) !== ";")
                break
            link = link.slice(0, tail.index)
        }
        var whole = new RegExp("^(?:" + linkPattern + ")").exec(link)
        return whole === null ? "" : whole[0]
    }

    function markWww(text, sent) {
        var fromWww = text.replace(/www\./g, " http://www.")
        return new RegExp(linkPattern, "g").test(fromWww) ? markMatches(fromWww, true, sent) : text
    }

    // A link as it reads: "www." links without the scheme they were given.
    function shownLink(link, fromWww) {
        return fromWww ? link.replace("http://www", "www") : link
    }

    function anchor(link, fromWww, sent) {
        if (!/^https?:\/\//.test(link))
            return link
        return "<a href=\"" + link + "\" style=\"cursor:pointer;color:"
            + (sent ? "#ffffff" : "#358ef4") + "\">" + shownLink(link, fromWww) + "</a>"
    }

    function wholeTextNote(sent) {
        return "<p>… <a href=\"" + wholeTextLink + "\" style=\"cursor:pointer;color:"
            + (sent ? "#ffffff" : "#358ef4") + "\">" + qsTr("Copy the whole text") + "</a></p>"
    }

    function clearSelection() {
        textEdit.deselect()
    }

    function copySelection() {
        if (publicMessage && textEdit.selectionStart !== textEdit.selectionEnd)
            desktopFunc.copyText(textEdit.textDocument, textEdit.selectionStart, textEdit.selectionEnd)
    }

    function openCopyMenu() {
        var component = Qt.createComponent("RightKeyMenu.qml")
        contextMenu = component.createObject(textBubble, {
            rightkeymodel: [{ title: qsTr("Copy"), shortcut: "", icon: "", status: true,
                              operation: copySelection }]
        })
        contextMenu.popup()
    }

    // The text's width rounded up: the bubble is a whole number of pixels wide, and a text
    // width cut below the text's own would wrap its last character onto a line of its own.
    rw: Math.min(Math.ceil(textEdit.implicitWidth) + 2 * sidePadding, maxWidth)
    rh: textEdit.height + appUi.dpiScaling(19)
    fillcolor: palette.fill
    hasborder: palette.border
    bordercolor: palette.borderColor
    angleImg: palette.angleImg
    receipt: !messpart.sentfrom && messpart.ding

    // The text draws inside its bubble only: stacked combining marks, which take no room
    // in the layout, would otherwise cover the rows round it.
    Item {
        objectName: "textClip"
        width: textBubble.rw
        height: textBubble.rh
        clip: true

        TextEdit {
            id: textEdit
            objectName: "textEdit"
            x: textBubble.sidePadding
            y: textBubble.topPadding
            width: textBubble.rw - 2 * textBubble.sidePadding
            readOnly: true
            cursorVisible: false
            activeFocusOnPress: true
            selectByMouse: textBubble.publicMessage
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.WrapAnywhere
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: textBubble.textColor(messpart.sentfrom)
            selectionColor: Constants.colors.applyColorB2
            // Dark on both sides: the white text of a sent bubble would not show on the light
            // selection.
            selectedTextColor: Constants.colors.neuterColor0
            text: textBubble.markLinks(textBubble.shownText, messpart.sentfrom, textBubble.cutAway)
                  + (textBubble.shownText.length < messpart.text.length ? textBubble.wholeTextNote(messpart.sentfrom) : "")
            cursorDelegate: Item {}

            onLinkActivated: {
                if (link === textBubble.wholeTextLink)
                    dialogModel.copyMessage(message.messageId)
                else
                    desktopFunc.openWebUrl(link)
            }
            onSelectedTextChanged: {
                if (selectionStart === selectionEnd)
                    return
                allMessageList.editMsgId = message.messageId
                allMessageList.editStart = selectionStart
                allMessageList.editEnd = selectionEnd
                allMessageList.chooseTextEdit(messpart.messindex)
            }

            Keys.onPressed: {
                if (event.key === Qt.Key_C && (event.modifiers & Qt.ControlModifier))
                    textBubble.copySelection()
                event.accepted = true
            }

            MouseArea {
                id: rightArea
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                cursorShape: textEdit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                onPressed: {
                    if (textEdit.selectionStart === textEdit.selectionEnd) {
                        mouse.accepted = false
                        return
                    }
                    textBubble.openCopyMenu()
                }
            }
        }
    }

    Connections {
        target: allMessageList
        // A list without context menus (a bubble shown alone) has no rightstatus.
        ignoreUnknownSignals: true
        function onMessageListClick() {
            if (textBubble.publicMessage)
                textBubble.clearSelection()
        }
        function onChooseMsgIndex(index) {
            if (index === messpart.messindex) {
                textEdit.selectAll()
                textBubble.selectedForMenu = true
            } else {
                textBubble.clearSelection()
            }
        }
        function onRightstatusChanged() {
            if (allMessageList.rightstatus !== 0 || !textBubble.selectedForMenu)
                return
            textBubble.selectedForMenu = false
            textBubble.clearSelection()
            allMessageList.editMsgId = -1
        }
        function onChooseTextEdit(index) {
            if (index !== messpart.messindex)
                textBubble.clearSelection()
        }
    }

    Component.onCompleted: {
        if (String(allMessageList.editMsgId) === String(message.messageId))
            textEdit.select(allMessageList.editStart, allMessageList.editEnd)
    }
}
