import QtQuick 2.11
import QtTest 1.2
import ScreenTest 1.0
import Velmora.Desktop 1.0
import "qrc:/parts" as Parts

// The harness every screen test stands on: controls reach appUi, the fakes behave as the
// models do towards QML, and the gate catches warnings.
ScreenTestCase {
    id: testCase
    name: "Harness"
    when: windowShown

    Parts.NormalButton { id: button }

    Text { id: nick; text: profileModel.nickName }

    Repeater { id: rows; model: dialogListModel; Item { property string dialog: model.dialog } }

    Connections {
        id: prompts
        target: appSignals
        property var received: []
        function onPrompt(title, prompt, modal) { received.push([title, prompt, modal]) }
    }

    function test_controlsReachAppUi() {
        compare(button.width, 100)
        fakes.set("environmentModel", "dpiScaling", 2)
        compare(button.width, 200)
    }

    function test_gateReportsWarnings() {
        console.warn("an undeclared warning")
        compare(gate.check(), ["an undeclared warning"])
        gate.expect("a declared")
        console.warn("a declared warning")
        compare(gate.check().length, 0)
    }

    // A canvas names no location for a bad font: its warnings count all the same.
    function test_gateReportsCanvasWarnings() {
        createTemporaryQmlObject("import QtQuick 2.11; Canvas { width: 20; height: 20;"
                                              + " onPaint: getContext('2d').font = \"12px 'No Such Family 7'\" }",
                                              testCase)
        tryVerify(function() { return gate.seen("No Such Family 7") })
        compare(gate.check(), ["Context2D: The font families specified are invalid: No Such Family 7"])
    }

    function test_setNotifiesBindings() {
        compare(nick.text, "")
        verify(fakes.set("profileModel", "nickName", "Lin"))
        compare(nick.text, "Lin")
        verify(!fakes.set("profileModel", "noSuchProperty", 1))
    }

    function test_screensWriteWritableProperties() {
        var changes = 0
        qrLoginModel.modeChanged.connect(function() { ++changes })
        qrLoginModel.mode = 1
        compare(fakes.value("qrLoginModel", "mode"), 1)
        compare(changes, 1)
        compare(qrLoginModel.accountCountryCode, "86")
        // The state is a qint8, which scripts see as a one-character string; screens read
        // it through appUi's int.
        fakes.set("qrLoginModel", "state", 5)
        compare(appUi.qrcodeloginstatus, 5)
        // 64-bit ids are numbers to scripts as qint64; a Linux int64_t (long) would not be.
        fakes.set("profileModel", "account", 123456789012)
        compare(profileModel.account, 123456789012)
        compare(profileModel.account + 1, 123456789013)
    }

    function test_signalsCarryTheirArguments() {
        prompts.received = []
        verify(fakes.emitSignal("appSignals", "prompt", ["Notice", "Expired", true]))
        compare(prompts.received, [["Notice", "Expired", true]])
        verify(!fakes.emitSignal("appSignals", "prompt", ["too few"]))
    }

    function test_callsAreRecorded() {
        dialogListModel.activateP2PDialog(123456789012)
        groupModel.createGroup("team", ["1", "2"])
        var calls = fakes.calls("dialogListModel")
        compare(calls.length, 1)
        compare(calls[0].method, "activateP2PDialog")
        compare(calls[0].args, [123456789012])
        compare(fakes.calls("groupModel", "createGroup")[0].args, ["team", ["1", "2"]])
        compare(fakes.calls("groupModel", "leaveGroup").length, 0)
    }

    function test_answers() {
        verify(dialogFunc.isGroup(2))
        verify(!dialogFunc.isGroup(1))
        compare(qrLoginModel.versionDetail(), "")
        fakes.setResult("qrLoginModel", "versionDetail", "v1.5.3")
        compare(qrLoginModel.versionDetail(), "v1.5.3")
        fakes.setResult("desktopFunc", "realFile", function(url) { return String(url).indexOf("present") >= 0 })
        verify(desktopFunc.realFile("file:///present.png"))
        verify(!desktopFunc.realFile("file:///absent.png"))
        compare(addressbookModel.model(), addressbookModel)
        compare(desktopFunc.clipboardFormat(), DesktopFunc.UNKNOWN)
        fakes.setResult("desktopFunc", "clipboardFormat", DesktopFunc.IMAGE)
        compare(desktopFunc.clipboardFormat(), 1)
    }

    function test_rows() {
        compare(rows.count, 0)
        verify(fakes.setRows("dialogListModel", [{ dialog: "{\"id\":1}" }, { dialog: "{\"id\":2}" }]))
        compare(rows.count, 2)
        compare(rows.itemAt(1).dialog, "{\"id\":2}")
        verify(!fakes.setRows("qrLoginModel", []))
    }

    function test_desktopModule() {
        compare(DesktopFunc.LINUX, 2)
        compare(desktopFunc.osType, DesktopFunc.LINUX)
        var made = createTemporaryQmlObject("import Velmora.Desktop 1.0; ProductFunc { }", testCase)
        compare(made.featurePubPrivSupport, true)
        compare(staffSearchingModel.searchStatus, 0)
    }

    function test_emojiProvider() {
        var image = createTemporaryQmlObject("import QtQuick 2.11; Image { source: 'image://velmora.emoji/0/1/2' }",
                                             testCase)
        tryCompare(image, "status", Image.Ready)
        compare(image.sourceSize.width, 24)
    }
}
