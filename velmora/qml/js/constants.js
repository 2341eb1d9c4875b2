.pragma library
// Shared window sizes, palette, corner radius and limits of every screen, and the rule for
// the selection window's picked entries. Sizes are unscaled pixels: screens pass them
// through appUi.dpiScaling() unless noted as fixed.

var radius = 8
var maxInputLength = 1500
var nameLengthLimit = 32
var searchDelay = 300
var defaultportrait = "qrc:/defaultport.png"
var defaultLogo = "qrc:/vm_logo.png"

var version = {
    publish: "publish",
    dev: "dev",
    test: "test",
    pre: "pre"
}

var window = {
    defaultFit: 1.3,
    minimumFit: 1.4,
    shadowSize: 5, // fixed: the shadow margin round a window with transparency
    login: { width: 640, height: 448 },
    main: { width: 896, height: 640, minWidth: 896, minHeight: 640,
            leftColumnWidth: 56, listColumnWidth: 264, settingColumnWidth: 256 },
    setting: { width: 512, height: 416 },
    media: { width: 600, height: 600 },
    portrait: { width: 330, height: 330 },
    about: { width: 512, height: 416 },
    dialog: { width: 360, height: 240 },
    creatGroupNotice: { width: 330, height: 232 },
    fileSend: { width: 326, height: 600 },
    newVersion: { width: 296, height: 384 },
    updateDownload: { width: 512, height: 416 },
    select: { width: 640, height: 560 },
    contacts: { width: 512, height: 424 },
    verification: { width: 288, height: 336 }
}

var colors = {
    mainColor0: "#FA8C16",
    mainColor1: "#D46B08",
    applyColorA0: "#F5222D",
    applyColorA1: "#CF1322",
    applyColorA2: "#FFDBDC",
    applyColorB0: "#1890FF",
    applyColorB1: "#096DD9",
    applyColorB2: "#B3D7FF",
    applyColorC0: "#52C41A",
    applyColorC1: "#389E0D",
    neuterColor0: "#212121",
    neuterColor1: "#B2B2B2",
    neuterColor2: "#F3F3F3",
    neuterColor3: "#E5E5E5",
    neuterColor4: "#FFFFFF",
    neuterColor5: "#F8F8F8",
    neuterColor6: "#33000000",
    neuterColor7: "#80000000",
    neuterColor8: "#B3000000",
    neuterColor9: "#50000000",
    neuterColor10: "#80FFFFFF",
    neuterColor11: "#B3FFFFFF"
}

// The selection window's picked entries (`checkedArr` and its count `checkedArrLength`),
// shared by the address-book tree and the search hits, which tick the same entries by
// their `id` (dialog type "*" account id).
function isChecked(checkedArr, onlyid) {
    for (var i = 0; i < checkedArr.length; ++i) {
        if (checkedArr[i].id === onlyid)
            return true
    }
    return false
}

// Unticks every entry with the id of `entry`, or ticks `entry` when there was none.
function toggleChecked(selectWindow, entry) {
    var checked = selectWindow.checkedArr
    var removed = 0
    for (var i = checked.length - 1; i >= 0; --i) {
        if (checked[i].id === entry.id) {
            checked.splice(i, 1)
            ++removed
        }
    }
    if (removed > 0) {
        selectWindow.checkedArrLength -= removed
        return
    }
    if (!entry.portimg)
        entry.portimg = defaultportrait
    checked.push(entry)
    selectWindow.checkedArrLength += 1
}

// Group names (the group settings panel and the new-group field of the selection window).
// Characters of the CJK and full-width ranges weigh 2, others 1; a name may weigh
// `nameLengthLimit`. Returns the position of the first character past the limit, or -1.
function nameCutPosition(text) {
    var weight = 0
    for (var i = 0; i < text.length; ++i) {
        var code = text.charCodeAt(i)
        var wide = (code >= 0x4E00 && code <= 0x9FA5) || (code >= 0xFE30 && code <= 0xFFA0)
        weight += wide ? 2 : 1
        if (weight > nameLengthLimit)
            return i
    }
    return -1
}

// Whether a group name holds what it may not: "/", "\", "%", a symbol of U+2600 to U+27FF
// or an emoji (a surrogate pair of the planes' emoji blocks, U+1F000 to U+1FAFF).
function nameHasForbidden(text) {
    for (var i = 0; i < text.length; ++i) {
        var code = text.charCodeAt(i)
        if (code >= 0xD83C && code <= 0xD83E)
            return true
        if (code >= 0x2600 && code <= 0x27FF)
            return true
        var ch = text.charAt(i)
        if (ch === "/" || ch === "\\" || ch === "%")
            return true
    }
    return false
}

// Text as markup that shows it as it is, for rich-text fields and dialogs.
function escapeHtml(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                       .replace(/"/g, "&quot;").replace(/'/g, "&#39;")
}

// The plain text of a marked-up name (a search hit's highlighted name): tags dropped,
// the common character references turned back into their characters.
function plainText(markup) {
    return String(markup).replace(/<[^>]*>/g, "")
        .replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"")
        .replace(/&#39;/g, "'").replace(/&nbsp;/g, " ").replace(/&amp;/g, "&")
}
