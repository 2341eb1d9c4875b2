import QtQuick 2.11
import QtTest 1.2
import ScreenTest 1.0

// The login window on the fake login model: the QR panels by state, the password and SMS
// forms, the verification window, the keys and the ways out of the window. Each test opens
// a fresh login window of the test case's appUi, after setting the fakes it starts from.
ScreenTestCase {
    id: testCase
    name: "Login"
    when: windowShown

    readonly property int ctrlShift: Qt.ControlModifier | Qt.ShiftModifier
    property var login: null

    // A new login window over the given fake values of qrLoginModel (and of other models
    // when a key holds "model.property").
    function openLogin(values) {
        for (var key in values) {
            var dot = key.indexOf(".")
            if (dot < 0)
                fakes.set("qrLoginModel", key, values[key])
            else
                fakes.set(key.substring(0, dot), key.substring(dot + 1), values[key])
        }
        login = appUi.createLoginWindow()
        appUi.dynamicComponents.loginWindow = login
        waitForRendering(login.contentItem)
        return login
    }

    function cleanupScreen() {
        appUi.closeConfirmDialog()
        appUi.closeDynamicWindows()
        var windows = [appUi.dynamicComponents.loginWindow, appUi.dynamicComponents.mainWindow]
        appUi.dynamicComponents.loginWindow = undefined
        appUi.dynamicComponents.mainWindow = undefined
        for (var i = 0; i < windows.length; ++i) {
            if (windows[i]) {
                windows[i].close()
                windows[i].destroy()
            }
        }
        login = null
        wait(0)
    }

    function initTestCase() {
        // The login window the test case's appUi opened at start stays out of the tests.
        cleanupScreen()
    }

    function panelName() {
        return findNamed(login, "qrPanel").item.objectName
    }

    function tab(index) {
        return findNamed(login, "tab" + index)
    }

    // Clicks a tab and waits until its page has slid into place.
    function selectTab(index) {
        mouseClick(tab(index))
        compare(findNamed(login, "loginTypeTab").selectedIndex, index)
        var pages = findNamed(login, "swipeView")
        tryCompare(pages.contentItem, "contentX", index * pages.width)
    }

    function form(name) {
        return findNamed(login, name)
    }

    function keys(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    // Types into a text field of the login window.
    function typeInto(field, text) {
        activate(login)
        field.forceActiveFocus()
        keys(text)
    }

    function toasts(area) {
        var found = []
        for (var i = 0; i < area.children.length; ++i) {
            if (area.children[i].toastTxt !== undefined)
                found.push(area.children[i].toastTxt)
        }
        return found
    }

    function calls(method) {
        return fakes.calls("qrLoginModel", method).length
    }

    function test_qrPanelByState_data() {
        return [
            { tag: "1 for a remembered user", userId: "u1", state: 1, panel: "loginsurepanle" },
            { tag: "1", userId: "", state: 1, panel: "qrcodepanel" },
            { tag: "2", userId: "", state: 2, panel: "qrcodeoverduepanel" },
            { tag: "3", userId: "", state: 3, panel: "loginsurepanle" },
            { tag: "4", userId: "", state: 4, panel: "loggingpanel", locked: true },
            { tag: "6", userId: "", state: 6, panel: "loginfailpanle" },
            { tag: "0 keeps the panel", userId: "", from: 2, state: 0, panel: "qrcodeoverduepanel" },
            { tag: "5 keeps the panel", userId: "", from: 2, state: 5, panel: "qrcodeoverduepanel" }
        ]
    }

    function test_qrPanelByState(data) {
        openLogin({ userId: data.userId, qrCodeImg: "qrc:/qrcode.jpg" })
        compare(panelName(), data.userId ? "loginagainpanle" : "qrcodeloadingpanel")
        if (data.from)
            fakes.set("qrLoginModel", "state", data.from)
        fakes.set("qrLoginModel", "state", data.state)
        compare(panelName(), data.panel)
        compare(findNamed(login, "logincontent").isLogging, data.state === 4)
        if (data.state === 5)
            return
        mouseClick(tab(2))
        compare(findNamed(login, "loginTypeTab").selectedIndex, data.locked ? 0 : 2)
        compare(fakes.value("qrLoginModel", "mode"), data.locked ? 0 : 2)
    }

    function test_rememberedUser() {
        openLogin({ userId: "u1", nickName: "Ann" })
        compare(panelName(), "loginagainpanle")
        compare(findNamed(login, "nickName").text, "Ann")
        compare(findNamed(login, "loginAgainButton").btnText, "登录")
        var link = findNamed(login, "switchAccount")
        compare(link.text, "切换账号")

        activate(login)
        keyClick(Qt.Key_Return)
        compare(calls("confirmLogin"), 1)
        mouseClick(findNamed(login, "loginAgainButton"))
        compare(calls("confirmLogin"), 2)

        mouseClick(link)
        compare(calls("changeUser"), 1)
        verify(findNamed(login, "logincontent").newlogin)
        fakes.set("qrLoginModel", "userId", "")
        fakes.set("qrLoginModel", "qrCodeImg", "qrc:/qrcode.jpg")
        fakes.set("qrLoginModel", "state", 1)
        compare(panelName(), "qrcodepanel")
        var code = findNamed(login, "qrcode")
        compare(code.width, 144)
        compare(code.height, 144)
        compare(String(code.source), "qrc:/qrcode.jpg")
        tryCompare(code, "status", Image.Ready)
    }

    function test_expiredCodeRefreshes() {
        openLogin({ qrCodeImg: "qrc:/qrcode.jpg" })
        fakes.set("qrLoginModel", "state", 1)
        fakes.set("qrLoginModel", "state", 2)
        mouseClick(findNamed(login, "veil"))
        compare(calls("refreshQrcode"), 1)
        fakes.set("qrLoginModel", "errorInfo", "网络错误")
        fakes.set("qrLoginModel", "state", 6)
        compare(findNamed(login, "errorInfo").text, "网络错误")
        mouseClick(findNamed(login, "refreshLink"))
        compare(calls("refreshQrcode"), 2)
    }

    function test_passwordSignIn_data() {
        return [
            { tag: "86 with 10 digits", code: "86", number: "1380000000", byKey: false, signsIn: false },
            { tag: "86 with 10 digits by Return", code: "86", number: "1380000000", byKey: true, signsIn: true },
            { tag: "86 with 11 digits", code: "86", number: "13800000000", byKey: false, signsIn: true },
            { tag: "852 with 8 digits", code: "852", number: "91234567", byKey: false, signsIn: true }
        ]
    }

    function test_passwordSignIn(data) {
        openLogin({ accountCountryCode: data.code, accountPhoneNum: data.number })
        selectTab(1)
        var password = form("passwordForm")
        // The number field takes the focus each time the tab is chosen.
        verify(findNamed(password, "accountArea").numberInput.activeFocus)
        selectTab(0)
        selectTab(1)
        verify(findNamed(password, "accountArea").numberInput.activeFocus)
        typeInto(findNamed(password, "passwordArea").children[1], "pw")
        var button = findNamed(password, "passwordLoginBtn")
        if (data.byKey)
            keyClick(Qt.Key_Return)
        else
            mouseClick(button)
        compare(calls("confirmLogin"), data.signsIn ? 1 : 0)
        compare(toasts(findNamed(password, "errorToastArea")), data.signsIn ? [] : ["请输入正确的手机号码"])
        compare(findNamed(login, "logincontent").isLogging, data.signsIn)
        verify(button.loadingStatus)
        // The inputs are locked while the button is loading.
        verify(findNamed(password, "accountArea").lockedState)
        verify(findNamed(password, "passwordArea").lockedState)
    }

    function test_loginButtonEnabling_data() {
        return [
            { tag: "password form, both", form: "passwordForm", tab: 1, number: "13800000000", secret: "pw", enabled: true },
            { tag: "password form, no password", form: "passwordForm", tab: 1, number: "13800000000", secret: "", enabled: false },
            { tag: "password form, no number", form: "passwordForm", tab: 1, number: "", secret: "pw", enabled: false },
            { tag: "SMS form, both", form: "smsForm", tab: 2, number: "13800000000", secret: "123", enabled: true },
            { tag: "SMS form, no code", form: "smsForm", tab: 2, number: "13800000000", secret: "", enabled: false },
            { tag: "SMS form, no number", form: "smsForm", tab: 2, number: "", secret: "123", enabled: false }
        ]
    }

    function test_loginButtonEnabling(data) {
        openLogin({ accountPhoneNum: data.number, authPhoneNum: data.number, authCode: data.tab === 2 ? data.secret : "" })
        selectTab(data.tab)
        var page = form(data.form)
        if (data.tab === 1)
            findNamed(page, "passwordArea").inputText = data.secret
        var button = findNamed(page, data.tab === 1 ? "passwordLoginBtn" : "verificationLoginBtn")
        compare(button.btnDisabled, !data.enabled)
        activate(login)
        keyClick(Qt.Key_Return)
        mouseClick(button)
        compare(calls("confirmLogin"), data.enabled ? 1 : 0)
    }

    // The password goes one way: typed text reaches the model, also when the model was reset
    // meanwhile by a change of tab; the model's value never shows in the field.
    function test_passwordGoesOneWay() {
        openLogin({ accountPhoneNum: "13800000000", accountPassWord: "from the model" })
        selectTab(1)
        var password = form("passwordForm")
        var area = findNamed(password, "passwordArea")
        compare(area.inputText, "")
        typeInto(area.children[1], "s3cret")
        compare(fakes.written("qrLoginModel", "accountPassWord"), "s3cret")

        selectTab(2)
        fakes.set("qrLoginModel", "accountPassWord", "")
        selectTab(1)
        fakes.set("qrLoginModel", "accountPassWord", "other")
        compare(area.inputText, "s3cret")
        fakes.set("qrLoginModel", "accountPassWord", "")

        var sent = []
        fakes.setResult("qrLoginModel", "confirmLogin", function() {
            sent.push(fakes.written("qrLoginModel", "accountPassWord"))
        })
        mouseClick(findNamed(password, "passwordLoginBtn"))
        compare(sent, ["s3cret"])
    }

    function test_signInFailure_data() {
        return [
            { tag: "password form, passing notice", tab: 1, form: "passwordForm", button: "passwordLoginBtn", errorType: 0 },
            { tag: "password form, notice to accept", tab: 1, form: "passwordForm", button: "passwordLoginBtn", errorType: 1 },
            { tag: "SMS form, passing notice", tab: 2, form: "smsForm", button: "verificationLoginBtn", errorType: 0 },
            { tag: "SMS form, notice to accept", tab: 2, form: "smsForm", button: "verificationLoginBtn", errorType: 1 }
        ]
    }

    function test_signInFailure(data) {
        openLogin({ accountPhoneNum: "13800000000", authPhoneNum: "13800000000", authCode: "1234",
                    errorInfo: "密码错误", errorType: data.errorType })
        selectTab(data.tab)
        var page = form(data.form)
        if (data.tab === 1)
            findNamed(page, "passwordArea").inputText = "pw"
        var button = findNamed(page, data.button)
        mouseClick(button)
        compare(calls("confirmLogin"), 1)
        verify(button.loadingStatus)
        if (data.tab === 2) {
            var sms = findNamed(page, "verificationArea")
            sms.verificationStatus = 2
        }
        fakes.set("qrLoginModel", "state", 6)
        var content = findNamed(login, "logincontent")
        if (data.tab === 2)
            compare(sms.verificationStatus, 1)
        if (data.errorType === 0) {
            compare(toasts(findNamed(page, "errorToastArea")), ["密码错误"])
            wait(1500)
            verify(button.loadingStatus)
            tryCompare(button, "loadingStatus", false, waitBound)
        } else {
            compare(appUi.confirmDialog.content, "密码错误")
            compare(appUi.confirmDialog.parent, login.contentItem)
            verify(button.loadingStatus)
            appUi.confirmDialog.accept()
            verify(!button.loadingStatus)
        }
        verify(!content.isLogging)
    }

    function test_verificationWindow_data() {
        return [
            { tag: "SMS second factor, cancelled", signal: "needLoginEnhanceSms",
              tip: "您已开启登录短信验证，请进行验证", byEscape: false },
            { tag: "new device, closed by Escape", signal: "needNewDeviceAuthorization",
              tip: "您正在使用新设备登录哈布鲁克维尔莫拉，为了您的账户安全，请进行设备授权登录", byEscape: true }
        ]
    }

    function test_verificationWindow(data) {
        openLogin({ accountPhoneNum: "13800000000", errorInfo: "验证码错误" })
        selectTab(1)
        var page = form("passwordForm")
        findNamed(page, "passwordArea").inputText = "pw"
        var loginButton = findNamed(page, "passwordLoginBtn")
        mouseClick(loginButton)
        fakes.emitSignal("qrLoginModel", data.signal)
        var window = appUi.dynamicWindows.verificationWindow
        verify(window)
        waitForRendering(window.contentItem)
        compare(window.realWidth, 288)
        compare(window.realHeight, 336)
        compare(window.modality, Qt.WindowModal)
        compare(window.transientParent, login)
        compare(findNamed(window, "tipText").text, data.tip)
        compare(window.phoneNumber, "13800000000")

        var sure = findNamed(window, "sureButton")
        verify(sure.btnDisabled)
        activate(window)
        keys("246810")
        verify(!sure.btnDisabled)
        mouseClick(sure)
        compare(fakes.value("qrLoginModel", "accountSMScode"), "246810")
        compare(calls("accountLoginSMSCode"), 1)
        verify(!gate.seen("246810"))
        verify(appUi.dynamicWindows.verificationWindow)
        verify(findNamed(window, "cancelButton").btnDisabled)

        // A wrong code: the window toasts the model's text, the login form does not.
        fakes.set("qrLoginModel", "state", 6)
        compare(toasts(findNamed(window, "toastArea")), ["验证码错误"])
        compare(toasts(findNamed(page, "errorToastArea")), [])
        tryCompare(sure, "loadingStatus", false, waitBound)
        verify(loginButton.loadingStatus)

        if (data.byEscape) {
            activate(window)
            // The press closes the window: no release goes to it.
            keyPress(Qt.Key_Escape)
        } else {
            mouseClick(findNamed(window, "cancelButton"))
        }
        verify(!appUi.dynamicWindows.verificationWindow)
        verify(!loginButton.loadingStatus)
        verify(!findNamed(login, "logincontent").isLogging)
    }

    function test_sendLink() {
        openLogin({ authCountryCode: "86", authPhoneNum: "13800000000" })
        selectTab(2)
        var page = form("smsForm")
        var input = findNamed(page, "verificationArea")
        var link = findNamed(input, "sendLink")
        compare(input.verificationStatus, 1)
        compare(link.text, "发送验证码")
        compare(link.color, "#fa8c16")
        mouseClick(link)
        compare(calls("sendSMSCode"), 1)
        tryCompare(link, "text", "重新发送(59s)")
        verify(!link.clickable)
        compare(link.color, "#b2b2b2")

        selectTab(1)
        compare(link.text, "发送验证码")
        verify(link.clickable)
        selectTab(2)

        // The link comes back when the count runs out.
        mouseClick(link)
        compare(calls("sendSMSCode"), 2)
        input.countDownNumber = 2
        tryVerify(function() { return link.clickable }, waitBound)
        compare(link.text, "发送验证码")

        // A number of mainland China without 11 digits is refused before anything is sent.
        fakes.set("qrLoginModel", "authPhoneNum", "1380000000")
        mouseClick(link)
        compare(calls("sendSMSCode"), 2)
        compare(toasts(findNamed(page, "errorToastArea")), ["请输入正确的手机号码"])
        verify(link.clickable)
        // The number empty: nothing to send to.
        fakes.set("qrLoginModel", "authPhoneNum", "")
        verify(!link.clickable)
    }

    function test_smsSignInCopiesTheCode() {
        openLogin({ authCountryCode: "86", authPhoneNum: "13800000000" })
        selectTab(2)
        var page = form("smsForm")
        typeInto(findNamed(page, "verificationArea").codeInput, "8642")
        compare(fakes.value("qrLoginModel", "authCode"), "8642")
        var sent = []
        fakes.setResult("qrLoginModel", "confirmLogin", function() {
            sent.push(fakes.value("qrLoginModel", "authCode"))
        })
        fakes.set("qrLoginModel", "authCode", "")
        compare(findNamed(page, "verificationArea").verificationCode, "")
        typeInto(findNamed(page, "verificationArea").codeInput, "1357")
        keyClick(Qt.Key_Return)
        compare(sent, ["1357"])
        verify(findNamed(login, "logincontent").isLogging)
    }

    function test_keys_data() {
        return [
            { tag: "Ctrl+Shift+I outside test", channel: "dev", key: Qt.Key_I, ipBox: false },
            { tag: "Ctrl+Shift+I in test", channel: "test", key: Qt.Key_I, ipBox: true },
            { tag: "Ctrl+Alt+Shift+I in test", channel: "test", key: Qt.Key_I, extra: Qt.AltModifier, ipBox: false },
            { tag: "Ctrl+Shift+L outside test", channel: "publish", key: Qt.Key_L, logPath: 0 },
            { tag: "Ctrl+Shift+L in test", channel: "test", key: Qt.Key_L, logPath: 1 },
            { tag: "Ctrl+Shift+V", channel: "publish", key: Qt.Key_V, dialog: true },
            { tag: "Ctrl+Shift+T", channel: "publish", key: Qt.Key_T, dpiWindow: true }
        ]
    }

    function test_keys(data) {
        fakes.setResult("qrLoginModel", "versionDetail", "<b>1.5.3</b>")
        openLogin({ "environmentModel.logcategory": data.channel })
        activate(login)
        keyClick(data.key, ctrlShift | (data.extra || 0))
        compare(login.showIpConfig, !!data.ipBox)
        compare(findNamed(login, "ipConfig").visible, !!data.ipBox)
        compare(calls("enterLogPath"), data.logPath || 0)
        compare(!!appUi.confirmDialog, !!data.dialog)
        if (data.dialog) {
            compare(appUi.confirmDialog.title, "版本详细信息")
            compare(appUi.confirmDialog.content, "<b>1.5.3</b>")
            appUi.confirmDialog.accept()
            verify(findNamed(login, "swipeView").activeFocus)
        }
        var dpiWindow = appUi.dynamicWindows.highDpiTestWindow
        compare(!!dpiWindow, !!data.dpiWindow)
        if (data.dpiWindow) {
            compare(dpiWindow.transientParent, login)
            verify(dpiWindow.visible)
        }
        if (!data.ipBox)
            return
        // The server address box: its confirm icon hands the text on; the keys hide it.
        var field = findNamed(login, "changeIPInput")
        mouseClick(findNamed(login, "ipConfirm"))
        compare(calls("updateServerInfo"), 0)
        typeInto(field, "10.0.0.8")
        mouseClick(findNamed(login, "ipConfirm"))
        compare(fakes.calls("qrLoginModel", "updateServerInfo")[0].args, ["10.0.0.8"])
        keyClick(Qt.Key_I, ctrlShift)
        verify(!login.showIpConfig)
        verify(findNamed(login, "swipeView").activeFocus)
    }

    function test_countryCodeList() {
        openLogin({ accountCountryCode: "86" })
        selectTab(1)
        var number = findNamed(form("passwordForm"), "accountArea")
        var list = number.codeList
        mouseClick(findNamed(number, "codeBox"))
        verify(list.opened)
        var rows = list.contentItem
        tryCompare(rows, "count", 241, waitBound)
        var model = rows.model
        compare(model.get(0).codetext, "阿尔巴尼亚,355")
        compare([model.get(237).codetext, model.get(238).codetext, model.get(239).codetext, model.get(240).codetext],
                ["中国大陆,86", "中国澳门,853", "中国台湾,886", "中国香港,852"])
        waitForRendering(rows)
        mouseClick(rows.itemAtIndex(1))
        compare(number.countriesCode, "213")
        compare(fakes.value("qrLoginModel", "accountCountryCode"), "213")
        verify(!list.opened)
        compare(findNamed(number, "codeText").text, "+213")
    }

    function test_forcedUpgrade_data() {
        return [
            { tag: "forced", hasNew: true, forced: true, leaves: true },
            { tag: "optional", hasNew: true, forced: false, leaves: false },
            { tag: "none", hasNew: false, forced: true, leaves: false }
        ]
    }

    function test_forcedUpgrade(data) {
        appUi.dynamicComponents.newVersionWindow = newVersionStandIn
        // Set first: the property notifies through versionChecked.
        openLogin({ "updateModel.forceUpgrade": data.forced })
        var window = watch(login)
        fakes.emitSignal("updateModel", "versionChecked", [data.hasNew])
        compare(appUi.dynamicComponents.loginWindow === undefined, data.leaves)
        var opened = appUi.dynamicWindows.newVersionWindow
        compare(!!opened, data.leaves)
        if (data.leaves) {
            compare(opened.forceUpgrade, true)
            tryVerify(function() { return window.gone })
        }
        appUi.dynamicComponents.newVersionWindow = undefined
    }

    function test_promptOpensADialog() {
        openLogin({})
        fakes.emitSignal("appSignals", "prompt", ["登录过期", "请重新登录 <b>&", true])
        var dialog = appUi.confirmDialog
        verify(dialog)
        compare(dialog.title, "登录过期")
        compare(dialog.content, "请重新登录 &lt;b&gt;&amp;")
        verify(dialog.modal)
        compare(dialog.parent, login.contentItem)
    }

    // Opened on a road with a number field, the window gives it the keys at once: typed
    // before anything is clicked, the number lands there (and Tab leads on to the password).
    function test_typingAsTheWindowOpens_data() {
        return [
            { tag: "password road", mode: 1, form: "passwordForm", area: "accountArea", number: "accountPhoneNum" },
            { tag: "SMS road", mode: 2, form: "smsForm", area: "phoneNumberArea", number: "authPhoneNum" }
        ]
    }

    function test_typingAsTheWindowOpens(data) {
        openLogin({ startMode: data.mode })
        activate(login)
        keys("13800000002")
        compare(findNamed(form(data.form), data.area).phoneNumber, "13800000002")
        compare(fakes.value("qrLoginModel", data.number), "13800000002")
        if (data.mode !== 1)
            return
        keyClick(Qt.Key_Tab)
        keys("pw-2")
        compare(fakes.written("qrLoginModel", "accountPassWord"), "pw-2")
    }

    Component {
        id: newVersionStandIn
        SecondaryWindow {
            property bool forceUpgrade: false
        }
    }
}
