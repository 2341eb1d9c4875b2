import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2
import ScreenTest 1.0

// The message bubbles, each hosted as a row of the conversation page hosts it.
ScreenTestCase {
    id: testCase
    name: "Bubbles"
    width: 700
    height: 400
    when: windowShown

    readonly property string blue: "#1890ff"
    readonly property string green: "#52c41a"
    readonly property string white: "#ffffff"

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

    // A bubble of that kind ("TextMessage", ...) with that bubble context.
    function bubble(kind, context, extra) {
        var properties = { source: "qrc:/parts/" + kind + ".qml", bubble: context }
        for (var key in extra)
            properties[key] = extra[key]
        var host = createTemporaryObject(hostComponent, testCase, properties)
        verify(host.item, kind)
        return host
    }

    function callCount(fake, method) {
        return fakes.calls(fake, method).length
    }

    function test_linkMarking_data() {
        var a = function(href, shown, color) {
            return "<a href=\"" + href + "\" style=\"cursor:pointer;color:" + color + "\">" + shown + "</a>"
        }
        return [
            { tag: "www without a scheme", text: "www.a.cn", sent: false,
              marked: "<p> " + a("http://www.a.cn", "www.a.cn", "#358ef4") + "</p>" },
            { tag: "http gets a space before it", text: "see:http://a.cn/x", sent: true,
              marked: "<p>see: " + a("http://a.cn/x", "http://a.cn/x", "#ffffff") + "</p>" },
            { tag: "https", text: "https://a.cn/?q=1 end", sent: false,
              marked: "<p>" + a("https://a.cn/?q=1", "https://a.cn/?q=1", "#358ef4") + " end</p>" },
            { tag: "quote entity cut from the tail", text: "&quot;http://a.cn&quot;", sent: false,
              marked: "<p>&quot; " + a("http://a.cn", "http://a.cn", "#358ef4") + "&quot;</p>" },
            { tag: "www before a link is marked too", text: "www.b.cn and http://a.cn", sent: false,
              marked: "<p> " + a("http://www.b.cn", "www.b.cn", "#358ef4") + " and  "
                      + a("http://a.cn", "http://a.cn", "#358ef4") + "</p>" },
            { tag: "ftp stays text", text: "get ftp://a.cn/f", sent: false,
              marked: "<p>get ftp://a.cn/f</p>" },
            { tag: "file stays text", text: "file:///etc/passwd", sent: true,
              marked: "<p>file:///etc/passwd</p>" },
            { tag: "no link", text: "hello", sent: false, marked: "<p>hello" },
            // The texts come escaped: a link ends where an escaped quote or angle bracket
            // begins, and before an escaped ampersand that would end it.
            { tag: "quotes and a bracket after a link", text: "see &quot;http://example.com/a&quot;&gt;here",
              sent: false, marked: "<p>see &quot; " + a("http://example.com/a", "http://example.com/a", "#358ef4")
                                   + "&quot;&gt;here</p>" },
            { tag: "angle brackets round a link", text: "&lt;https://a.cn/x&gt;", sent: false,
              marked: "<p>&lt;" + a("https://a.cn/x", "https://a.cn/x", "#358ef4") + "&gt;</p>" },
            { tag: "ampersand inside a query", text: "https://a.cn/?a=1&amp;b=2 ok", sent: false,
              marked: "<p>" + a("https://a.cn/?a=1&amp;b=2", "https://a.cn/?a=1&amp;b=2", "#358ef4") + " ok</p>" },
            { tag: "ampersands at the end", text: "https://a.cn/a&amp;&amp; b", sent: true,
              marked: "<p>" + a("https://a.cn/a", "https://a.cn/a", "#ffffff") + "&amp;&amp; b</p>" },
            { tag: "trailing punctuation", text: "https://a.cn/x. https://a.cn/y, (https://a.cn/z);", sent: false,
              marked: "<p>" + a("https://a.cn/x", "https://a.cn/x", "#358ef4") + ". "
                      + a("https://a.cn/y", "https://a.cn/y", "#358ef4") + ", ("
                      + a("https://a.cn/z", "https://a.cn/z", "#358ef4") + ");</p>" },
            { tag: "CJK on both sides", text: "看https://a.cn/x中文", sent: false,
              marked: "<p>看" + a("https://a.cn/x", "https://a.cn/x", "#358ef4") + "中文</p>" },
            { tag: "www before a quote", text: "去www.a.cn&quot;好", sent: false,
              marked: "<p>去 " + a("http://www.a.cn", "www.a.cn", "#358ef4") + "&quot;好</p>" },
            { tag: "no address before the quote, a link after it", text: "https://&quot;https://b.cn",
              sent: false, marked: "<p>https://&quot;" + a("https://b.cn", "https://b.cn", "#358ef4") + "</p>" },
            { tag: "an escaped bracket alone", text: "https://&lt;", sent: false, marked: "<p>https://&lt;</p>" }
        ]
    }

    function test_linkMarking(data) {
        var host = bubble("TextMessage", { text: "x" })
        compare(host.item.markLinks(data.text, data.sent), data.marked)
    }

    // What a click hands the browser: the address as its sender wrote it, the entities of
    // the escaped text read back.
    function test_linkClickOpensTheBrowser_data() {
        return [
            { tag: "www", text: "go www.a.cn now", at: 6, opened: "http://www.a.cn" },
            { tag: "before a quote", text: "see &quot;https://example.com/a&quot;&gt;here", at: 8,
              opened: "https://example.com/a" },
            { tag: "ampersand in the query", text: "https://a.cn/?a=1&amp;b=2", at: 4,
              opened: "https://a.cn/?a=1&b=2" }
        ]
    }

    function test_linkClickOpensTheBrowser(data) {
        var host = bubble("TextMessage", { text: data.text, permission: 0 })
        var edit = find(host.item, "textEdit")
        waitForRendering(edit)
        var at = edit.positionToRectangle(data.at)
        mouseClick(edit, at.x + 2, at.y + at.height / 2)
        var opened = fakes.calls("desktopFunc", "openWebUrl")
        compare(opened.length, 1)
        compare(String(opened[0].args[0]), data.opened)
    }

    // count copies of unit, one after another.
    function repeated(unit, count) {
        return new Array(count + 1).join(unit)
    }

    // An emoji picture as the conversation model writes it (an emoji in its source), and an
    // emoji the table has no picture for, left a character outside the Basic Multilingual Plane.
    readonly property string picture:
        "<img style='vertical-align:bottom' src='image://velmora.emoji/0/2/0/\uD83D\uDE00' width='20' height='20' />a"
    readonly property string astral: "\uD83E\uDE70"
    // Ends every text: shown only when nothing is cut.
    readonly property string link: " https://a.cn"

    // The bubble lays out at most 300 emoji, pictures and characters together, and at most
    // 10,000 characters, cut between whole tags, entities and characters; past the cut a
    // link copies the stored text whole. shown counts what the laid-out text holds before
    // the link.
    function test_manyPicturesAreCut_data() {
        return [
            { tag: "300 pictures", text: repeated(picture, 300), shown: { "\uFFFC": 300 }, cut: false },
            { tag: "301 pictures", text: repeated(picture, 301), shown: { "\uFFFC": 300 }, cut: true },
            { tag: "10,000 pictures", text: repeated(picture, 10000), shown: { "\uFFFC": 300 }, cut: true },
            { tag: "300 emoji characters", text: repeated(astral, 300), shown: { "\uDE70": 300 }, cut: false },
            { tag: "301 emoji characters", text: repeated(astral, 301), shown: { "\uDE70": 300 }, cut: true },
            { tag: "10,000 emoji characters", text: repeated(astral, 10000), shown: { "\uDE70": 300 }, cut: true },
            { tag: "150 pictures and 150 characters", text: repeated(picture + astral, 150),
              shown: { "\uFFFC": 150, "\uDE70": 150 }, cut: false },
            { tag: "151 pictures and 151 characters", text: repeated(picture + astral, 151),
              shown: { "\uFFFC": 150, "\uDE70": 150 }, cut: true },
            { tag: "fullwidth letters are no emoji", text: repeated("\uFF21", 400), shown: { "\uFF21": 400 }, cut: false },
            { tag: "10,000 characters", text: repeated("x", 10000 - link.length),
              shown: { "x": 10000 - link.length }, cut: false },
            { tag: "10,001 characters", text: repeated("x", 10001 - link.length),
              shown: { "x": 10001 - link.length }, cut: true },
            { tag: "entities counted as characters", text: repeated("&amp;", 10001),
              shown: { "&": 10000, "m": 0 }, cut: true },
            { tag: "an emoji character at the last place", text: repeated("x", 9999) + astral + astral,
              shown: { "x": 9999, "\uDE70": 1 }, cut: true }
        ]
    }

    function test_manyPicturesAreCut(data) {
        var host = bubble("TextMessage", { text: data.text + link }, { message: { messageId: "m7" } })
        var edit = find(host.item, "textEdit")
        waitForRendering(edit)
        var plain = edit.getText(0, edit.length)
        var note = plain.indexOf("复制全文")
        compare(note >= 0, data.cut)
        compare(plain.indexOf(link) >= 0, !data.cut)
        var shown = data.cut ? plain.slice(0, note) : plain
        for (var unit in data.shown)
            compare(shown.split(unit).length - 1, data.shown[unit], "count of U+" + unit.charCodeAt(0).toString(16))
        verify(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(shown),
               "a surrogate pair was split")
        if (!data.cut)
            return
        var at = edit.positionToRectangle(edit.length - 2)
        mouseClick(edit, at.x + 1, at.y + at.height / 2)
        var copied = fakes.calls("dialogModel", "copyMessage")
        compare(copied.length, 1)
        compare(String(copied[0].args[0]), "m7")
        compare(callCount("desktopFunc", "openWebUrl"), 0)
    }

    // An emoji as a picture of the table, as the conversation model writes it.
    function emojiPicture(emoji) {
        return "<img style='vertical-align:bottom' src='image://velmora.emoji/0/2/0/" + emoji
            + "' width='20' height='20' />"
    }

    // The cut falls between characters as a person sees them, and a link it shortens stays
    // text. shown is the text laid out before the note that it goes on; links the addresses
    // made links.
    function test_cutKeepsWholeCharacters_data() {
        var flagCn = "\uD83C\uDDE8\uD83C\uDDF3"
        var flagUs = "\uD83C\uDDFA\uD83C\uDDF8"
        var man = "\uD83D\uDC68", woman = "\uD83D\uDC69", girl = "\uD83D\uDC67"
        var family = man + "\u200D" + woman + "\u200D" + girl
        var thumbsUp = "\uD83D\uDC4D", mediumTone = "\uD83C\uDFFD"
        var keycapOne = "1\uFE0F\u20E3"
        return [
            { tag: "a flag at the last emoji", text: repeated(astral, 299) + flagCn + "x",
              shown: repeated(astral, 299), links: [] },
            { tag: "a flag before the cut stays whole", text: repeated(astral, 298) + flagCn + flagUs,
              shown: repeated(astral, 298) + flagCn, links: [] },
            { tag: "a skin tone after the last picture", text: repeated(astral, 299) + emojiPicture(thumbsUp) + mediumTone,
              shown: repeated(astral, 299), links: [] },
            { tag: "a family of characters", text: repeated(astral, 298) + family,
              shown: repeated(astral, 298), links: [] },
            { tag: "a family of pictures", text: repeated(astral, 298) + emojiPicture(man) + "\u200D"
                  + emojiPicture(woman) + "\u200D" + emojiPicture(girl),
              shown: repeated(astral, 298), links: [] },
            { tag: "a keycap at the last character", text: repeated("x", 9998) + keycapOne,
              shown: repeated("x", 9998), links: [] },
            { tag: "an accent at the last character", text: repeated("x", 9999) + "e\u0301",
              shown: repeated("x", 9999), links: [] },
            { tag: "plain text at the last character", text: repeated("x", 10001),
              shown: repeated("x", 10000), links: [] },
            { tag: "a link cut short", text: "https://b.cn " + repeated("x", 9970) + " https://a.cn/abcdefgh",
              shown: "https://b.cn " + repeated("x", 9970) + " https://a.cn/abc", links: ["https://b.cn"] },
            { tag: "a www link cut short", text: repeated("x", 9990) + " www.a.cn/abcdefgh",
              shown: repeated("x", 9990) + " www.a.cn/", links: [] },
            { tag: "a link ending at the cut", text: repeated("x", 9987) + " https://a.cn more",
              shown: repeated("x", 9987) + " https://a.cn", links: ["https://a.cn"] },
            { tag: "a link ending at the cut before a quote", text: repeated("x", 9987) + " https://a.cn&quot;",
              shown: repeated("x", 9987) + " https://a.cn", links: ["https://a.cn"] },
            { tag: "a link of address characters past where the bubble looks",
              text: repeated("x", 9987) + " https://a.cn" + repeated(".", 3000) + "/z",
              shown: repeated("x", 9987) + " https://a.cn", links: [] }
        ]
    }

    function test_cutKeepsWholeCharacters(data) {
        var host = bubble("TextMessage", { text: data.text }, { message: { messageId: "m8" } })
        var edit = find(host.item, "textEdit")
        waitForRendering(edit)
        var plain = edit.getText(0, edit.length)
        var note = plain.lastIndexOf("\u2029… 复制全文")
        verify(note >= 0, "the note that the text goes on")
        compare(plain.slice(0, note), data.shown)
        var links = []
        var href = /href="([^"]*)"/g
        var found
        while ((found = href.exec(edit.text)) !== null) {
            if (found[1] !== "velmora:copy-whole-text")
                links.push(found[1])
        }
        compare(links, data.links)
    }

    function test_colours_data() {
        return [
            { tag: "text received permission 0", kind: "TextMessage", sent: false, permission: 0,
              fill: white, border: false, angle: "qrc:/leftPublic0.svg" },
            { tag: "text received public", kind: "TextMessage", sent: false, permission: 1,
              fill: white, border: true, borderColor: blue, angle: "qrc:/leftPublic0.svg" },
            { tag: "text received private", kind: "TextMessage", sent: false, permission: 2,
              fill: white, border: true, borderColor: green, angle: "qrc:/leftPrivate0.svg" },
            { tag: "text sent public", kind: "TextMessage", sent: true, permission: 1,
              fill: blue, border: false, angle: "qrc:/rightPublic0.svg" },
            { tag: "text sent private", kind: "TextMessage", sent: true, permission: 2,
              fill: green, border: false, angle: "qrc:/rightPrivate0.svg" },
            { tag: "voice sent public", kind: "AudioMessage", sent: true, permission: 1,
              fill: green, border: false, angle: "qrc:/rightPublic0.svg" },
            { tag: "voice received permission 0", kind: "AudioMessage", sent: false, permission: 0,
              fill: white, border: false, angle: "qrc:/leftPublic0.svg" },
            { tag: "voice received public", kind: "AudioMessage", sent: false, permission: 1,
              fill: white, border: true, borderColor: green, angle: "qrc:/leftPublic0.svg" },
            { tag: "file sent private", kind: "FileMessage", sent: true, permission: 2,
              fill: white, border: true, borderColor: green, angle: "qrc:/rightPrivateBorder0.svg" },
            { tag: "file sent permission 0", kind: "FileMessage", sent: true, permission: 0,
              fill: white, border: true, borderColor: blue, angle: "qrc:/rightPublicBorder0.svg" },
            { tag: "link received public", kind: "ShareMessage", sent: false, permission: 1,
              fill: white, border: true, borderColor: blue, angle: "qrc:/leftPublic0.svg" },
            { tag: "error sent", kind: "ErrorMessage", sent: true, permission: 2,
              fill: blue, border: false, angle: "qrc:/rightPublic0.svg" },
            { tag: "error received", kind: "ErrorMessage", sent: false, permission: 1,
              fill: "#f8f8f8", border: false, angle: "qrc:/leftPublic0.svg" }
        ]
    }

    function test_colours(data) {
        var host = bubble(data.kind, { sentfrom: data.sent, permission: data.permission, text: "hi" })
        var body = find(host.item, "messwrap")
        compare(String(body.color), data.fill)
        compare(body.border.width, data.border ? 1 : 0)
        if (data.border)
            compare(String(body.border.color), data.borderColor)
        compare(String(find(host.item, "messAngle").source), data.angle)
    }

    function test_pointerSide() {
        var sent = bubble("TextMessage", { sentfrom: true, text: "hi" }).item
        var angle = find(sent, "messAngle")
        compare(angle.x, sent.rw - 1)
        var received = bubble("TextMessage", { sentfrom: false, text: "hi" }).item
        compare(find(received, "messAngle").x, -7)
    }

    function test_textWidth() {
        // Page 600 wide, avatar cell 40, spacing 8: 70 % of 600 - 30 - 40 - 8.
        var wide = bubble("TextMessage", { text: new Array(60).join("word ") })
        compare(wide.item.rw, 365)
        var narrow = bubble("TextMessage", { text: "hi" })
        verify(narrow.item.rw < 100)
        fuzzyCompare(narrow.item.rw, find(narrow.item, "textEdit").implicitWidth + 24, 1)
    }

    // Texts of many widths: whatever fraction of a pixel the text's width ends in, a short
    // text stays on one line.
    function test_shortTextsKeepToOneLine_data() {
        var texts = ["hi", "Thanks!", "iiii", "WWW", "你好", "How are you?"]
        var rows = []
        for (var i = 0; i < texts.length; ++i)
            rows.push({ tag: texts[i], text: texts[i] })
        return rows
    }

    function test_shortTextsKeepToOneLine(data) {
        var host = bubble("TextMessage", { text: data.text })
        var edit = find(host.item, "textEdit")
        verify(host.item.rw < 365, "shorter than the widest bubble")
        compare(edit.lineCount, 1)
        verify(edit.width >= edit.implicitWidth, edit.width + " < " + edit.implicitWidth)
    }

    function test_imageSize_data() {
        return [
            { tag: "wide", kind: "ImageMessage", size: Qt.size(400, 100), frame: Qt.size(200, 50), picture: Qt.size(200, 50) },
            { tag: "tall", kind: "ImageMessage", size: Qt.size(100, 300), frame: Qt.size(50, 150), picture: Qt.size(50, 150) },
            { tag: "fits", kind: "ImageMessage", size: Qt.size(120, 90), frame: Qt.size(120, 90), picture: Qt.size(120, 90) },
            { tag: "small", kind: "ImageMessage", size: Qt.size(20, 10), frame: Qt.size(50, 50), picture: Qt.size(20, 10) },
            { tag: "narrow", kind: "ImageMessage", size: Qt.size(30, 100), frame: Qt.size(50, 100), picture: Qt.size(50, 100) },
            { tag: "video wide", kind: "VideoMessage", size: Qt.size(400, 100), frame: Qt.size(200, 50), picture: Qt.size(200, 50) },
            { tag: "video small", kind: "VideoMessage", size: Qt.size(20, 10), frame: Qt.size(20, 10), picture: Qt.size(20, 10) }
        ]
    }

    function test_imageSize(data) {
        // The right column is 500 wide: the box is 200 x 150.
        var host = bubble(data.kind, { type: 2, thumbsize: data.size, mediasize: data.size })
        compare(Qt.size(host.item.width, host.item.height), data.frame)
        var picture = find(host.item, "picture")
        compare(Qt.size(picture.width, picture.height), data.picture)
    }

    // A picture that came without a thumbnail size (-1, or 0 when the sender left it out)
    // holds a place of the minimum size until it is whole, then takes its own size, scaled
    // into the box as any picture. A video of unknown size stays without one.
    function test_imageSizeWithoutThumbnailSize_data() {
        return [
            { tag: "unknown, downloading", thumb: Qt.size(-1, -1), own: Qt.size(0, 0), status: 0,
              frame: Qt.size(50, 50) },
            { tag: "left out, downloading", thumb: Qt.size(0, 0), own: Qt.size(0, 0), status: 0,
              frame: Qt.size(50, 50) },
            { tag: "unknown, download failed", thumb: Qt.size(-1, -1), own: Qt.size(-1, -1), status: 2,
              frame: Qt.size(50, 50) },
            { tag: "unknown, whole", thumb: Qt.size(-1, -1), own: Qt.size(120, 90), status: 1,
              frame: Qt.size(120, 90) },
            { tag: "left out, whole and wide", thumb: Qt.size(0, 0), own: Qt.size(400, 100), status: 1,
              frame: Qt.size(200, 50) },
            { tag: "one side unknown, whole", thumb: Qt.size(-1, 40), own: Qt.size(100, 300), status: 1,
              frame: Qt.size(50, 150) },
            { tag: "whole, own size unreadable", thumb: Qt.size(-1, -1), own: Qt.size(-1, -1), status: 1,
              frame: Qt.size(50, 50) },
            { tag: "thumbnail size known, whole", thumb: Qt.size(60, 45), own: Qt.size(120, 90), status: 1,
              frame: Qt.size(60, 50) },
            { tag: "video of unknown size", kind: "VideoMessage", thumb: Qt.size(-1, -1), own: Qt.size(-1, -1),
              status: 1, frame: Qt.size(0, 0) }
        ]
    }

    function test_imageSizeWithoutThumbnailSize(data) {
        var host = bubble(data.kind || "ImageMessage", { type: data.kind ? 4 : 2, messstatus: data.status,
                                                         thumbsize: data.thumb, mediasize: data.own })
        compare(Qt.size(host.item.width, host.item.height), data.frame)
        var picture = find(host.item, "picture")
        compare(Qt.size(picture.width, picture.height), data.frame)
    }

    function test_voiceWidth_data() {
        // The widest text bubble is 365 (see test_textWidth).
        return [
            { tag: "0 s", duration: 0, width: 60 },
            { tag: "30 s", duration: 30000, width: 213 },
            { tag: "60 s", duration: 60000, width: 365 },
            { tag: "1.5 s", duration: 1500, width: 68 }
        ]
    }

    function test_voiceWidth(data) {
        var host = bubble("AudioMessage", { type: 3, duration: data.duration })
        compare(host.item.rw, data.width)
        compare(host.item.rh, 38)
        compare(find(host.item, "seconds").text, Math.ceil(data.duration / 1000) + "\"")
        host.width = 400
        compare(host.item.rw, Math.ceil((Math.floor(0.7 * (400 - 30 - 40 - 8)) - 60) * data.duration / 60000 + 60))
    }

    function test_fileIcon_data() {
        return [
            { tag: "doc", type: 6, icon: "word.svg" },
            { tag: "pdf", type: 7, icon: "pdf.svg" },
            { tag: "xls", type: 8, icon: "excel.svg" },
            { tag: "ppt", type: 9, icon: "ppt.svg" },
            { tag: "zip", type: 10, icon: "zip.svg" },
            { tag: "txt", type: 11, icon: "txt.svg" },
            { tag: "other", type: 13, icon: "unknow.svg" },
            { tag: "audio file", type: 102, icon: "audio.svg" },
            { tag: "unlisted", type: 55, icon: "unknow.svg" }
        ]
    }

    function test_fileIcon(data) {
        var host = bubble("FileMessage", { type: data.type, filename: "a.bin" })
        var icon = find(host.item, "fileIcon")
        compare(String(icon.source), "qrc:/fileicon/" + data.icon)
        compare(icon.status, Image.Ready)
    }

    function test_address_data() {
        return [
            { tag: "name and address", address: "Tower%@#%1 Road", name: "Tower", place: "1 Road" },
            { tag: "no separator", address: "1 Road", name: "", place: "1 Road" },
            { tag: "empty name", address: "%@#%1 Road", name: "", place: "1 Road" }
        ]
    }

    function test_address(data) {
        var host = bubble("LocationMessage", { type: 17, address: data.address })
        compare(find(host.item, "placeName").text, data.name)
        compare(find(host.item, "placeName").visible, data.name !== "")
        compare(find(host.item, "placeAddress").text, data.place)
    }

    function test_mapUrls_data() {
        var ready = { staticUrl: "http://127.0.0.1:9/map", markerUrl: "http://127.0.0.1:9/marker",
                      key: "0123456789abcdef0123456789abcdef" }
        return [
            { tag: "valid", settings: ready, longitude: "116.4", latitude: "39.9",
              map: "http://127.0.0.1:9/map?markers=mid,0xFF0000,A:116.4,39.9&zoom=13&size=217*120&key=0123456789abcdef0123456789abcdef",
              page: "http://127.0.0.1:9/marker?position=116.4,39.9" },
            { tag: "negative edges", settings: ready, longitude: -180, latitude: 90,
              map: "http://127.0.0.1:9/map?markers=mid,0xFF0000,A:-180,90&zoom=13&size=217*120&key=0123456789abcdef0123456789abcdef",
              page: "http://127.0.0.1:9/marker?position=-180,90" },
            { tag: "empty settings", settings: {}, longitude: "116.4", latitude: "39.9", map: "", page: "" },
            { tag: "no key", settings: { staticUrl: ready.staticUrl, markerUrl: ready.markerUrl },
              longitude: "116.4", latitude: "39.9", map: "", page: "" },
            { tag: "query in a latitude", settings: ready, longitude: "116.4", latitude: "1&x=2", map: "", page: "" },
            { tag: "latitude out of range", settings: ready, longitude: "116.4", latitude: "90.5", map: "", page: "" },
            { tag: "longitude out of range", settings: ready, longitude: "-181", latitude: "1", map: "", page: "" },
            { tag: "not finite", settings: ready, longitude: "Infinity", latitude: "1", map: "", page: "" },
            { tag: "empty coordinate", settings: ready, longitude: "", latitude: "1", map: "", page: "" }
        ]
    }

    function test_mapUrls(data) {
        fakes.set("productFunc", "mapStaticUrl", data.settings.staticUrl || "")
        fakes.set("productFunc", "mapMarkerUrl", data.settings.markerUrl || "")
        fakes.set("productFunc", "mapKey", data.settings.key || "")
        var host = bubble("LocationMessage", { type: 17, longitude: data.longitude, latitude: data.latitude,
                                               address: "Tower%@#%1 Road" })
        compare(host.item.staticMapUrl(), data.map)
        compare(String(find(host.item, "map").source), data.map)
        mouseClick(find(host.item, "openArea"))
        compare(callCount("dialogModel", "stopPlayer"), 1)
        var opened = fakes.calls("desktopFunc", "openWebUrl")
        compare(opened.length, data.page === "" ? 0 : 1)
        if (data.page !== "")
            compare(String(opened[0].args[0]), data.page)
    }

    function test_mapShowsTheThumbnailFirst() {
        var host = bubble("LocationMessage", { type: 17, thumbnail: "qrc:/defaultport.png",
                                               longitude: "1", latitude: "1" })
        compare(String(find(host.item, "map").source), "qrc:/defaultport.png")
    }

    function test_statusLayers_data() {
        return [
            { tag: "image in progress", kind: "ImageMessage", status: 0, layer: "progress" },
            { tag: "image failed", kind: "ImageMessage", status: 2, layer: "failed" },
            { tag: "image done", kind: "ImageMessage", status: 1, layer: "none" },
            { tag: "video in progress", kind: "VideoMessage", status: 0, layer: "progress" },
            { tag: "video failed", kind: "VideoMessage", status: 2, layer: "failed" },
            { tag: "video done", kind: "VideoMessage", status: 1, layer: "play" }
        ]
    }

    function test_statusLayers(data) {
        var host = bubble(data.kind, { type: 2, messstatus: data.status, messprogress: 37,
                                       thumbsize: Qt.size(100, 100), mediasize: Qt.size(100, 100) })
        var layer = find(host.item, "statusLayer").item
        if (data.layer === "none") {
            verify(!layer)
            return
        }
        verify(layer)
        var progress = descendants(layer, "progressText", [])
        compare(progress.length, data.layer === "progress" ? 1 : 0)
        if (data.layer === "progress")
            compare(progress[0].text, "37%")
        if (data.kind === "ImageMessage" && data.layer === "failed") {
            compare(String(layer.color), "#b2b2b2")
            compare(layer.opacity, 0.5)
        }
        if (data.kind === "VideoMessage" && data.layer !== "progress") {
            var play = layer.children[data.layer === "failed" ? 0 : 0]
            compare(String(play.source), "qrc:/videoplay.svg")
            compare(play.opacity, data.layer === "failed" ? 0.6 : 1)
        }
    }

    function test_fileStatus_data() {
        return [
            { tag: "in progress", status: 0, bar: true, size: false },
            { tag: "done", status: 1, bar: false, size: true },
            { tag: "failed", status: 2, bar: false, size: true },
            { tag: "refused", status: 3, bar: false, size: false }
        ]
    }

    function test_fileStatus(data) {
        var host = bubble("FileMessage", { type: 7, messstatus: data.status, filesize: "2 KB",
                                           messprogress: 40 })
        compare(find(host.item, "progressBar").visible, data.bar)
        compare(find(host.item, "fileSize").visible, data.size)
    }

    // A click acts only when the message is done, except that a picture sent from here
    // whose file is still on disk opens at once.
    function test_clicks_data() {
        var rows = []
        var kinds = [
            { kind: "FileMessage", type: 7, area: "openArea", call: ["desktopFunc", "openFileUrl"] },
            { kind: "ShareMessage", type: 12, area: "openArea", call: ["dialogModel", "openWebpage"] },
            { kind: "AudioMessage", type: 3, area: "playArea", call: ["dialogModel", "playMessageById"] },
            { kind: "ImageMessage", type: 2, area: "openArea", call: ["media"] },
            { kind: "VideoMessage", type: 4, area: "openArea", call: ["media"] }
        ]
        for (var k = 0; k < kinds.length; ++k) {
            for (var status = 0; status <= 3; ++status) {
                var row = { tag: kinds[k].kind + " status " + status, status: status, acts: status === 1 }
                for (var key in kinds[k])
                    row[key] = kinds[k][key]
                rows.push(row)
            }
        }
        rows.push({ tag: "image sent here, file on disk", kind: "ImageMessage", type: 2, area: "openArea",
                    call: ["media"], status: 0, sent: true, realFile: true, acts: true })
        rows.push({ tag: "image received, file on disk", kind: "ImageMessage", type: 2, area: "openArea",
                    call: ["media"], status: 0, sent: false, realFile: true, acts: false })
        rows.push({ tag: "image sent here, file gone", kind: "ImageMessage", type: 2, area: "openArea",
                    call: ["media"], status: 2, sent: true, realFile: false, acts: false })
        return rows
    }

    function test_clicks(data) {
        appUi.dynamicComponents.mediaWindow = mediaStandIn
        fakes.setResult("desktopFunc", "realFile", !!data.realFile)
        var record = { messageId: "m7", attachment: { path: "/tmp/p.png" } }
        var host = bubble(data.kind, { type: data.type, messstatus: data.status, sentfrom: !!data.sent,
                                       filepath: data.kind === "FileMessage" ? "/tmp/a.pdf" : "",
                                       thumbnail: "qrc:/defaultport.png", duration: 5000,
                                       thumbsize: Qt.size(100, 100), mediasize: Qt.size(100, 100) },
                          { message: record, index: 4 })
        mouseClick(find(host.item, data.area))
        var media = appUi.dynamicWindows.mediaWindow
        if (data.call[0] === "media") {
            compare(!!media, data.acts)
            if (data.acts) {
                compare(media.message.messageId, "m7")
                // Pictures tell the media window their row; videos do not.
                compare(media.message.index, data.kind === "ImageMessage" ? 4 : undefined)
            }
            appUi.closeDynamicWindows("mediaWindow")
        } else {
            var calls = fakes.calls(data.call[0], data.call[1])
            compare(calls.length, data.acts ? 1 : 0)
            if (data.acts)
                compare(calls[0].args[0], { FileMessage: "/tmp/a.pdf", ShareMessage: "m7", AudioMessage: "m7" }[data.kind])
        }
        if (data.kind !== "AudioMessage")
            compare(callCount("dialogModel", "stopPlayer"), data.acts ? 1 : 0)
    }

    function test_voicePlayback() {
        var host = bubble("AudioMessage", { type: 3, duration: 5000, listened: false, playing: true })
        var dot = find(host.item, "messnotice")
        verify(dot.visible)
        compare(String(dot.color), "#f5222d")
        mouseClick(find(host.item, "playArea"))
        verify(!dot.visible)
        compare(callCount("dialogModel", "stopPlayer"), 1)
        compare(callCount("dialogModel", "playMessageById"), 0)
        verify(find(host.item, "wave").action)
        var sent = bubble("AudioMessage", { type: 3, sentfrom: true, listened: false })
        verify(!find(sent.item, "messnotice").visible)
    }

    function test_appShareOnlyShowsTheNotice() {
        var record = { messageId: "m9", appShare: JSON.stringify({
            vmobject_title: "Leave form", vmobject_appname: "<b>H&R</b>",
            vmobject_logo_id: "http://203.0.113.5/logo.png" }) }
        var host = bubble("AppShareMessage", { type: 21, originName: "Ann" }, { message: record })
        compare(find(host.item, "sharedBy").text, "来自Ann的分享")
        compare(find(host.item, "appTitle").text, "Leave form")
        compare(find(host.item, "appName").text, "<b>H&R</b>")
        compare(String(find(host.item, "appImage").source), "qrc:/fileicon/unknow.svg")
        mousePress(find(host.item, "openArea"))
        mouseRelease(find(host.item, "openArea"))
        verify(appUi.confirmDialog)
        // The dialog shows rich text: the sender's name of the app reaches it escaped.
        compare(appUi.confirmDialog.content, "请在手机端使用&lt;b&gt;H&amp;R&lt;/b&gt;")
        compare(callCount("dialogModel", "stopPlayer"), 1)
        compare(fakes.calls("desktopFunc").filter(function(c) { return c.method.indexOf("open") === 0 }).length, 0)
        appUi.confirmDialog.close()
    }

    // Pictures a peer names are only drawn from this computer.
    function test_peerImagesStayLocal_data() {
        return [
            { tag: "link picture from the web", kind: "ShareMessage", url: "http://203.0.113.5/a.png",
              object: "shareImage", shown: "qrc:/defaultlink.svg" },
            { tag: "link picture local", kind: "ShareMessage", url: "qrc:/defaultport.png",
              object: "shareImage", shown: "qrc:/defaultport.png" },
            { tag: "link picture absent", kind: "ShareMessage", url: "",
              object: "shareImage", shown: "qrc:/defaultlink.svg" },
            { tag: "app logo from the web", kind: "AppShareMessage", url: "https://203.0.113.5/l.png",
              object: "appLogo", shown: "qrc:/linkIcon.svg" },
            { tag: "app logo local", kind: "AppShareMessage", url: "qrc:/defaultport.png",
              object: "appLogo", shown: "qrc:/defaultport.png" }
        ]
    }

    function test_peerImagesStayLocal(data) {
        var record = { messageId: "m1", appShare: { vmobject_logo_id: data.url } }
        var host = bubble(data.kind, { type: 12, shareimg: data.url, sharetitle: "T" }, { message: record })
        var shown = find(host.item, data.object)
        compare(String(shown.source !== undefined ? shown.source : shown.portimg), data.shown)
    }

    function test_receiptNote_data() {
        var kinds = ["TextMessage", "AudioMessage", "FileMessage", "LocationMessage", "ShareMessage",
                     "AppShareMessage", "ImageMessage", "VideoMessage"]
        var rows = []
        for (var i = 0; i < kinds.length; ++i) {
            rows.push({ tag: kinds[i] + " received", kind: kinds[i], sent: false, ding: true, shown: true })
            rows.push({ tag: kinds[i] + " sent", kind: kinds[i], sent: true, ding: true, shown: false })
            rows.push({ tag: kinds[i] + " without ding", kind: kinds[i], sent: false, ding: false, shown: false })
        }
        return rows
    }

    function test_receiptNote(data) {
        var host = bubble(data.kind, { sentfrom: data.sent, ding: data.ding, text: "hi",
                                       thumbsize: Qt.size(60, 60), mediasize: Qt.size(60, 60) })
        var note = find(host.item, "receiptNote")
        compare(note.visible, data.shown)
        compare(note.text, "回执消息")
        compare(note.font.pixelSize, 12)
        compare(String(note.color), "#b2b2b2")
    }

    function test_errorBubble() {
        var host = bubble("ErrorMessage", { sentfrom: false, ding: true })
        compare(Qt.size(host.item.width, host.item.height), Qt.size(110, 38))
        compare(find(host.item, "placeholder").text, "AAAAAjc4BAA=")
        compare(descendants(host.item, "receiptNote", []).filter(function(n) { return n.visible }).length, 0)
    }

    function test_selection() {
        var publicText = bubble("TextMessage", { text: "select me", permission: 1 },
                                { message: { messageId: "m5" }, index: 3 })
        var edit = find(publicText.item, "textEdit")
        verify(edit.selectByMouse)
        edit.select(0, 6)
        compare(publicText.list.editMsgId, "m5")
        compare([publicText.list.editStart, publicText.list.editEnd], [0, 6])
        // Ctrl+C copies the selection through the desktop; keys go no further.
        edit.forceActiveFocus()
        keyClick(Qt.Key_C, Qt.ControlModifier)
        var copied = fakes.calls("desktopFunc", "copyText")
        compare(copied.length, 1)
        compare([copied[0].args[1], copied[0].args[2]], [0, 6])
        // Another row's selection or a click on the list clears it.
        publicText.list.chooseTextEdit(2)
        compare(edit.selectedText, "")
        publicText.list.chooseMsgIndex(3)
        compare(edit.selectedText, "select me")
        publicText.list.messageListClick()
        compare(edit.selectedText, "")
        // A bubble made again for the recorded message takes the selection back.
        publicText.list.editMsgId = "m5"
        publicText.list.editStart = 7
        publicText.list.editEnd = 9
        publicText.source = ""
        publicText.source = "qrc:/parts/TextMessage.qml"
        compare(find(publicText.item, "textEdit").selectedText, "me")
        var privateText = bubble("TextMessage", { text: "secret", permission: 2 })
        verify(!find(privateText.item, "textEdit").selectByMouse)
    }

    function test_audioPlayBarsSettle() {
        var icon = createTemporaryQmlObject("import QtQuick 2.11; import \"qrc:/parts\"; AudioPlay {}", testCase)
        var centre = find(icon, "centreBar")
        var inner = find(icon, "innerBar")
        var outer = find(icon, "outerBar")
        compare([centre.height, inner.height, outer.height], [15, 10, 5])
        icon.action = true
        tryVerify(function() { return centre.height < 14 && outer.height > 6 })
        icon.action = false
        compare([centre.height, inner.height, outer.height], [15, 10, 5])
        compare(descendants(icon, "innerBar", []).map(function(b) { return b.height }), [10, 10])
        compare(descendants(icon, "outerBar", []).map(function(b) { return b.height }), [5, 5])
    }

    Component {
        id: hostComponent
        BubbleHost { }
    }

    Component {
        id: mediaStandIn
        SecondaryWindow {
            property var message
        }
    }
}
