// The login window: three ways to sign in on three tabs (QR code, password, SMS code), the
// verification window for a second factor, and the hand-over to the main window once the
// login state reaches LOGGED. The work is done by qrLoginModel; the window shows its state
// and passes the input on. The password goes one way only: the field writes the model,
// which never fills the field.
import QtQuick 2.13
import QtQuick.Controls 2.5 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: loginWindow

    readonly property int loginState: appUi.qrcodeloginstatus
    property bool showIpConfig: false
    readonly property bool testChannel: environmentModel.logcategory === Constants.version.test

    name: "loginWindow"
    dynamicWindowFlag: false
    resizable: false
    windowTitle: productFunc.zhName
    realWidth: appUi.dpiScaling(Constants.window.login.width)
    realHeight: appUi.dpiScaling(Constants.window.login.height)

    // Each sign-in path checks numbers of mainland China for their 11 digits.
    function validNumber(countryCode, number) {
        return countryCode !== "86" || number.length === 11
    }

    // A toast over a form's error strip; done() runs when it disappears.
    function toast(area, text, done) {
        var component = Qt.createComponent("CommonToast.qml")
        component.createObject(area, { toastTxt: text, toastTarget: area, callbackFn: done })
    }

    // A confirmation dialog over this window; accepted() runs when the user accepts it.
    function confirm(properties, accepted) {
        var dialog = appUi.createConfirmDialog(loginWindow, properties)
        if (dialog && accepted)
            dialog.accepted.connect(accepted)
        return dialog
    }

    function isCtrlShift(event) {
        return event.modifiers === (Qt.ControlModifier | Qt.ShiftModifier)
    }

    onLoginStateChanged: {
        if (loginState !== 5)
            return
        // Hidden first: the main window shows before it has drawn, and until its first frame
        // the desktop shows what lay beneath it, which must not be this window.
        loginWindow.hide()
        appUi.dynamicComponents.mainWindow = appUi.createMainWindow()
        appUi.closeDynamicWindows()
        appUi.dynamicComponents.loginWindow.destroy()
        appUi.dynamicComponents.loginWindow = undefined
    }

    Connections {
        target: updateModel
        function onVersionChecked(hasNewVersion) {
            if (!hasNewVersion || !updateModel.forceUpgrade)
                return
            appUi.log("Login Window Version forceUpgrade")
            // The new window opens first, so the program never has no window shown.
            appUi.createNewVersionWindow(true)
            loginWindow.close()
            loginWindow.destroy()
            appUi.dynamicComponents.loginWindow = undefined
        }
    }

    Connections {
        target: appSignals
        // Prompts are plain text: escaped for the dialog's rich text.
        function onPrompt(title, prompt, modal) {
            loginWindow.confirm({ title: title, content: Constants.escapeHtml(prompt), modal: modal })
        }
        // A second start of the program: the person looks for this window.
        function onInstanceStarted() {
            appUi.bringForward(loginWindow)
        }
    }

    content: Item {
        anchors.fill: parent

        Image {
            id: loginImage
            y: -appUi.dpiScaling(24)
            width: appUi.dpiScaling(384)
            height: appUi.dpiScaling(448)
            sourceSize: Qt.size(width, height)
            source: "qrc:/loginImage.png"
        }

        Rectangle {
            id: ipConfig
            objectName: "ipConfig"
            visible: loginWindow.showIpConfig
            anchors.horizontalCenter: loginImage.horizontalCenter
            anchors.bottom: loginImage.bottom
            anchors.bottomMargin: appUi.dpiScaling(6)
            width: appUi.dpiScaling(150)
            height: appUi.dpiScaling(30)
            radius: Constants.radius
            color: Constants.colors.neuterColor5

            C2.TextArea {
                id: changeIPInput
                objectName: "changeIPInput"
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(120)
                placeholderText: qsTr("Config Service IP")
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                background: null

                Keys.onPressed: {
                    if (event.key !== Qt.Key_I || !loginWindow.isCtrlShift(event) || !loginWindow.testChannel)
                        return
                    event.accepted = true
                    loginWindow.showIpConfig = false
                    swipeView.forceActiveFocus()
                }
            }

            Image {
                objectName: "ipConfirm"
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: appUi.dpiScaling(5)
                width: appUi.dpiScaling(20)
                height: appUi.dpiScaling(20)
                sourceSize: Qt.size(width, height)
                source: "qrc:/completShotScreen.svg"

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (changeIPInput.text === "")
                            return
                        appUi.log("New server IP is:" + changeIPInput.text)
                        qrLoginModel.updateServerInfo(changeIPInput.text)
                    }
                }
            }
        }

        Item {
            id: logincontent
            objectName: "logincontent"

            property string qrcodepath: ""
            property bool newlogin: true
            property bool isLogging: false

            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(16)
            width: loginWindow.realWidth - loginImage.width - appUi.dpiScaling(32)
            height: parent.height

            Text {
                id: appTitle
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(12)
                text: qsTr("Harbrook Velmora")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.bold: true
                font.pixelSize: appUi.dpiScaling(18)
                color: Constants.colors.neuterColor0
            }

            Row {
                id: loginTypeTab
                objectName: "loginTypeTab"

                property int selectedIndex: qrLoginModel.startMode
                readonly property var alignments: [Text.AlignLeft, Text.AlignHCenter, Text.AlignRight]

                y: appUi.dpiScaling(56)
                width: parent.width
                height: appUi.dpiScaling(20)

                Repeater {
                    model: [qsTr("Login By Scan"), qsTr("Login By Password"), qsTr("Login By Verification")]

                    Item {
                        id: tab
                        objectName: "tab" + index

                        readonly property bool selected: loginTypeTab.selectedIndex === index
                        readonly property alias label: label
                        readonly property alias underline: underline

                        width: loginTypeTab.width / 3
                        height: loginTypeTab.height

                        Text {
                            id: label
                            anchors.fill: parent
                            horizontalAlignment: loginTypeTab.alignments[index]
                            text: modelData
                            textFormat: Text.PlainText
                            renderType: Text.NativeRendering
                            elide: Text.ElideRight
                            font.pixelSize: appUi.dpiScaling(12)
                            color: tab.selected ? Constants.colors.mainColor0 : Constants.colors.neuterColor1
                        }

                        Rectangle {
                            id: underline
                            visible: tab.selected
                            y: parent.height
                            x: index === 0 ? 0 : (index === 1 ? (parent.width - width) / 2 : parent.width - width)
                            width: appUi.dpiScaling(24)
                            height: appUi.dpiScaling(2)
                            color: Constants.colors.mainColor0
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (logincontent.isLogging)
                                    return
                                loginTypeTab.selectedIndex = index
                                qrLoginModel.mode = index
                            }
                        }
                    }
                }
            }

            Rectangle {
                y: loginTypeTab.y + loginTypeTab.height
                width: parent.width
                height: 1
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "white" }
                    GradientStop { position: 0.5; color: Constants.colors.neuterColor3 }
                    GradientStop { position: 1; color: "white" }
                }
            }

            C2.SwipeView {
                id: swipeView
                objectName: "swipeView"

                signal sureSignal()

                y: appUi.dpiScaling(88)
                width: parent.width
                height: loginWindow.realHeight - appUi.dpiScaling(72)
                interactive: false
                clip: true
                focus: true
                currentIndex: loginTypeTab.selectedIndex

                Keys.onPressed: {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        event.accepted = true
                        swipeView.sureSignal()
                        return
                    }
                    if (!loginWindow.isCtrlShift(event))
                        return
                    switch (event.key) {
                    case Qt.Key_I:
                        if (loginWindow.testChannel)
                            loginWindow.showIpConfig = true
                        break
                    case Qt.Key_L:
                        if (loginWindow.testChannel)
                            qrLoginModel.enterLogPath()
                        break
                    case Qt.Key_V:
                        loginWindow.confirm({ title: qsTr("Version Information"),
                                              content: qrLoginModel.versionDetail(), keyWrap: swipeView })
                        break
                    case Qt.Key_T:
                        appUi.createWindow("highDpiTestWindow", "HighDpiTestWindow.qml", loginWindow, {})
                        break
                    default:
                        return
                    }
                    event.accepted = true
                }

                Loader {
                    id: qrcodeLoaer
                    active: C2.SwipeView.isCurrentItem || C2.SwipeView.isNextItem || C2.SwipeView.isPreviousItem
                    sourceComponent: qrPage
                }

                Loader {
                    id: passwordLoader
                    active: C2.SwipeView.isCurrentItem || C2.SwipeView.isNextItem || C2.SwipeView.isPreviousItem
                    sourceComponent: passwordPage
                }

                Loader {
                    id: verificationLoader
                    active: C2.SwipeView.isCurrentItem || C2.SwipeView.isNextItem || C2.SwipeView.isPreviousItem
                    sourceComponent: smsPage
                }
            }
        }
    }

    // Page 0: one panel at a time, chosen by the login state.
    Component {
        id: qrPage

        Item {
            id: qrForm
            objectName: "qrForm"

            readonly property int mode: qrLoginModel.mode
            readonly property alias panel: panel

            // A remembered user is offered first; otherwise the code is on its way.
            function showStartPanel() {
                if (qrLoginModel.userId !== "") {
                    logincontent.newlogin = false
                    panel.sourceComponent = loginagainpanle
                } else {
                    panel.sourceComponent = qrcodeloadingpanel
                }
            }

            function showStatePanel(state) {
                switch (state) {
                case 1:
                    if (qrLoginModel.userId !== "") {
                        panel.sourceComponent = loginsurepanle
                        break
                    }
                    logincontent.qrcodepath = qrLoginModel.qrCodeImg
                    if (logincontent.qrcodepath !== "")
                        panel.sourceComponent = qrcodepanel
                    break
                case 2:
                    panel.sourceComponent = qrcodeoverduepanel
                    break
                case 3:
                    panel.sourceComponent = loginsurepanle
                    break
                case 4:
                    panel.sourceComponent = loggingpanel
                    break
                case 6:
                    panel.sourceComponent = loginfailpanle
                    break
                }
            }

            width: swipeView.width
            height: swipeView.height

            onModeChanged: {
                if (mode === 0)
                    showStartPanel()
            }

            Component.onCompleted: {
                qrLoginModel.mode = loginTypeTab.selectedIndex
                showStartPanel()
                loginWindow.requestActivate()
            }

            Connections {
                target: appUi
                function onQrcodeloginstatusChanged() {
                    var state = appUi.qrcodeloginstatus
                    appUi.log("In login window,QRcodeLoginStatus has changed,now is " + state)
                    logincontent.isLogging = state === 4
                    qrForm.showStatePanel(state)
                }
            }

            Connections {
                target: swipeView
                function onSureSignal() {
                    if (loginTypeTab.selectedIndex === 0 && panel.sourceComponent === loginagainpanle)
                        qrLoginModel.confirmLogin()
                }
            }

            Loader {
                id: panel
                objectName: "qrPanel"
                anchors.fill: parent
            }
        }
    }

    Component {
        id: qrcodeloadingpanel

        Item {
            objectName: "qrcodeloadingpanel"

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(100)
                text: qsTr("Loading")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(172)
                text: qsTr("Please use mobile phone to scan and log in")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }
    }

    Component {
        id: qrcodepanel

        Item {
            objectName: "qrcodepanel"

            Component.onCompleted: logincontent.newlogin = true

            Image {
                id: qrcode
                objectName: "qrcode"
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(24)
                width: appUi.dpiScaling(144)
                height: appUi.dpiScaling(144)
                cache: false
                source: logincontent.qrcodepath

                // A new code may come under the same path: load it again.
                Connections {
                    target: appUi
                    function onQrcodeloginstatusChanged() {
                        appUi.log("qml state", appUi.qrcodeloginstatus)
                        qrcode.source = ""
                        qrcode.source = Qt.binding(function() { return logincontent.qrcodepath })
                    }
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: qrcode.bottom
                anchors.topMargin: appUi.dpiScaling(16)
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Please open Harbrook Velmora on your phone and scan QR code")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }
    }

    Component {
        id: qrcodeoverduepanel

        Item {
            objectName: "qrcodeoverduepanel"

            Image {
                id: lastCode
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(24)
                width: appUi.dpiScaling(144)
                height: appUi.dpiScaling(144)
                cache: false
                source: logincontent.qrcodepath !== "" ? logincontent.qrcodepath : "qrc:/qrcode.jpg"

                Rectangle {
                    objectName: "veil"
                    anchors.fill: parent
                    color: Constants.colors.neuterColor11

                    Image {
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(32)
                        height: appUi.dpiScaling(32)
                        sourceSize: Qt.size(width, height)
                        source: "qrc:/overdueqrcode.png"
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            logincontent.newlogin = true
                            qrLoginModel.refreshQrcode()
                        }
                    }
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: lastCode.bottom
                anchors.topMargin: appUi.dpiScaling(16)
                text: qsTr("QR code expired, please refresh")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }
        }
    }

    // The remembered user's portrait with the nick name under it.
    Component {
        id: userHead

        Item {
            readonly property alias portrait: portrait

            width: parent ? parent.width : 0
            height: nickName.y + nickName.height

            Parts.WanePortrait {
                id: portrait
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(32)
                portwidth: appUi.dpiScaling(64)
                portimg: qrLoginModel.avatarImg
            }

            Text {
                id: nickName
                objectName: "nickName"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: portrait.bottom
                anchors.topMargin: appUi.dpiScaling(16)
                width: parent.width - appUi.dpiScaling(20)
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: qrLoginModel.nickName
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor0
            }
        }
    }

    Component {
        id: loggingpanel

        Item {
            objectName: "loggingpanel"

            Loader {
                id: head
                width: parent.width
                sourceComponent: userHead
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(32 + 64) - height / 2
                width: appUi.dpiScaling(24)
                height: width
                radius: width / 2
                color: Constants.colors.neuterColor7

                Parts.Loading {
                    anchors.centerIn: parent
                    size: 16
                    whiteIcon: true
                    running: true
                }
            }
        }
    }

    Component {
        id: loginagainpanle

        Item {
            objectName: "loginagainpanle"

            Loader {
                width: parent.width
                sourceComponent: userHead
            }

            Parts.NormalButton {
                objectName: "loginAgainButton"
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(192)
                btnWidth: 88
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("Log In")
                clickIntoLoading: true
                btnClickFn: function() {
                    qrLoginModel.confirmLogin()
                }
            }

            Text {
                objectName: "switchAccount"
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(32 + 64 + 160)
                text: qsTr("Switch Account")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.mainColor0

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        logincontent.newlogin = true
                        qrLoginModel.changeUser()
                    }
                }
            }
        }
    }

    Component {
        id: loginsurepanle

        Item {
            objectName: "loginsurepanle"

            Parts.WanePortrait {
                id: phone
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(32)
                portwidth: appUi.dpiScaling(64)
                portimg: "qrc:/phone_icon.png"
            }

            Text {
                id: sureTitle
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: phone.bottom
                anchors.topMargin: appUi.dpiScaling(32)
                text: qsTr("Login")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor0
            }

            Text {
                objectName: "sureHint"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: sureTitle.bottom
                anchors.topMargin: appUi.dpiScaling(54)
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: logincontent.newlogin
                      ? qsTr("Scaned successfully,Please confirm by harbrook velmora mobile application")
                      : qsTr("Please confirm by harbrook velmora mobile application")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Text {
                objectName: "switchAccount"
                visible: !logincontent.newlogin
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: phone.bottom
                anchors.topMargin: appUi.dpiScaling(160)
                text: qsTr("Switch Account")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.mainColor0

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        logincontent.newlogin = true
                        qrLoginModel.changeUser()
                    }
                }
            }
        }
    }

    Component {
        id: loginfailpanle

        Item {
            objectName: "loginfailpanle"

            Text {
                objectName: "errorInfo"
                y: appUi.dpiScaling(12)
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qrLoginModel.errorInfo
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.applyColorA0
            }

            Text {
                objectName: "refreshLink"
                anchors.horizontalCenter: parent.horizontalCenter
                y: appUi.dpiScaling(172)
                text: qsTr("Get QR Code again")
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.mainColor0

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: qrLoginModel.refreshQrcode()
                }
            }
        }
    }

    // Page 1: number and password.
    Component {
        id: passwordPage

        Item {
            id: passwordForm
            objectName: "passwordForm"

            property bool verificationOpen: false

            function toastError(errorMsg) {
                loginWindow.toast(errorToastArea, errorMsg, passwordForm.endLoading)
            }

            function endLoading() {
                passwordLoginBtn.loadingStatus = false
                logincontent.isLogging = false
            }

            function signIn(checkNumber) {
                if (checkNumber && !loginWindow.validNumber(qrLoginModel.accountCountryCode, accountArea.phoneNumber)) {
                    toastError(qsTr("Please input right phone number"))
                    return
                }
                logincontent.isLogging = true
                qrLoginModel.accountPassWord = passwordArea.inputText
                qrLoginModel.confirmLogin()
            }

            function verificationWindow(msg) {
                verificationOpen = true
                appUi.createVerificationWindow({
                    tipText: msg,
                    phoneNumber: qrLoginModel.accountPhoneNum,
                    ensurefn: function(code) {
                        qrLoginModel.accountSMScode = code
                        qrLoginModel.accountLoginSMSCode()
                        appUi.log("clicked verificationWindow ensure button")
                    },
                    cancelfn: function() {
                        appUi.log("clicked verificationWindow cancel button")
                        passwordForm.endLoading()
                        passwordForm.verificationOpen = false
                    },
                    sendSMS: function() {
                        qrLoginModel.sendSMSCode()
                    }
                }, loginWindow)
            }

            // The keys go to the number field when the tab is chosen, or opens chosen: what
            // is typed as the window appears lands there.
            function focusNumber() {
                if (loginTypeTab.selectedIndex !== 1)
                    return
                accountArea.originFocus = false
                accountArea.originFocus = true
            }

            width: swipeView.width
            height: swipeView.height

            Component.onCompleted: focusNumber()

            Connections {
                target: loginTypeTab
                function onSelectedIndexChanged() {
                    passwordForm.focusNumber()
                }
            }

            Connections {
                target: swipeView
                function onSureSignal() {
                    if (loginTypeTab.selectedIndex !== 1 || passwordLoginBtn.btnDisabled
                            || passwordLoginBtn.loadingStatus)
                        return
                    passwordLoginBtn.loadingStatus = true
                    passwordForm.signIn(false)
                }
            }

            Connections {
                target: appUi
                function onQrcodeloginstatusChanged() {
                    if (appUi.qrcodeloginstatus !== 6 || loginTypeTab.selectedIndex !== 1
                            || passwordForm.verificationOpen)
                        return
                    if (qrLoginModel.errorType === 0)
                        passwordForm.toastError(qrLoginModel.errorInfo)
                    else if (qrLoginModel.errorType === 1)
                        loginWindow.confirm({ content: qrLoginModel.errorInfo }, passwordForm.endLoading)
                }
            }

            Connections {
                target: qrLoginModel
                function onNeedLoginEnhanceSms() {
                    passwordForm.verificationWindow(qsTr("You have enabled SMS login verification, please verify"))
                }
                function onNeedNewDeviceAuthorization() {
                    passwordForm.verificationWindow(qsTr("You are using a new device to log in to Harbrook velmora. For the security of your account, please log in with device authorization"))
                }
            }

            Item {
                id: errorToastArea
                objectName: "errorToastArea"
                y: -appUi.dpiScaling(4)
                width: parent.width
                height: appUi.dpiScaling(40)
            }

            Parts.PhoneNumberInput {
                id: accountArea
                objectName: "accountArea"
                x: appUi.dpiScaling(6)
                y: appUi.dpiScaling(40)
                title: qsTr("Account")
                lockedState: passwordLoginBtn.loadingStatus
                onCountriesCodeChanged: qrLoginModel.accountCountryCode = countriesCode
                onPhoneNumberChanged: qrLoginModel.accountPhoneNum = phoneNumber
            }
            Binding { target: accountArea; property: "countriesCode"; value: qrLoginModel.accountCountryCode }
            Binding { target: accountArea; property: "phoneNumber"; value: qrLoginModel.accountPhoneNum }

            Parts.NormalFormInput {
                id: passwordArea
                objectName: "passwordArea"
                x: appUi.dpiScaling(6)
                y: appUi.dpiScaling(108)
                title: qsTr("Password")
                placeholder: qsTr("Please Input Password")
                isPassward: true
                lockedState: passwordLoginBtn.loadingStatus
                onInputTextChanged: qrLoginModel.accountPassWord = inputText
            }

            Parts.NormalButton {
                id: passwordLoginBtn
                objectName: "passwordLoginBtn"
                x: appUi.dpiScaling(6)
                y: appUi.dpiScaling(192)
                btnWidth: 212
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("Log In")
                btnDisabled: accountArea.phoneNumber === "" || passwordArea.inputText === ""
                clickIntoLoading: true
                btnClickFn: function() {
                    passwordForm.signIn(true)
                }
            }
        }
    }

    // Page 2: number and SMS code.
    Component {
        id: smsPage

        Item {
            id: smsForm
            objectName: "smsForm"

            property bool toastStatus: false

            function toastError(errorMsg) {
                toastStatus = true
                loginWindow.toast(errorToastArea, errorMsg, function() {
                    smsForm.endLoading()
                    smsForm.toastStatus = false
                })
            }

            function endLoading() {
                verificationLoginBtn.loadingStatus = false
                logincontent.isLogging = false
            }

            function numberOk() {
                return loginWindow.validNumber(qrLoginModel.authCountryCode, phoneNumberArea.phoneNumber)
            }

            function sendCode() {
                if (!numberOk()) {
                    toastError(qsTr("Please input right phone number"))
                    verificationArea.verificationStatus = 1
                    return
                }
                qrLoginModel.sendSMSCode()
                // The code comes next: the keys go to its field.
                verificationArea.codeInput.forceActiveFocus()
            }

            // The keys go to the number field when the tab is chosen, or opens chosen.
            function focusNumber() {
                if (loginTypeTab.selectedIndex === 2)
                    phoneNumberArea.numberInput.forceActiveFocus()
            }

            function signIn(checkNumber) {
                if (checkNumber && !numberOk()) {
                    toastError(qsTr("Please input right phone number"))
                    return
                }
                logincontent.isLogging = true
                qrLoginModel.authCode = verificationArea.verificationCode
                qrLoginModel.confirmLogin()
            }

            width: swipeView.width
            height: swipeView.height

            Component.onCompleted: focusNumber()

            Connections {
                target: loginTypeTab
                function onSelectedIndexChanged() {
                    verificationArea.verificationStatus = 1
                    smsForm.focusNumber()
                }
            }

            Connections {
                target: swipeView
                function onSureSignal() {
                    if (loginTypeTab.selectedIndex !== 2 || verificationLoginBtn.btnDisabled
                            || verificationLoginBtn.loadingStatus)
                        return
                    verificationLoginBtn.loadingStatus = true
                    smsForm.signIn(false)
                }
            }

            Connections {
                target: appUi
                function onQrcodeloginstatusChanged() {
                    if (appUi.qrcodeloginstatus !== 6 || loginTypeTab.selectedIndex !== 2)
                        return
                    verificationArea.verificationStatus = 1
                    if (qrLoginModel.errorType === 0 && !smsForm.toastStatus)
                        smsForm.toastError(qrLoginModel.errorInfo)
                    else if (qrLoginModel.errorType === 1)
                        loginWindow.confirm({ content: qrLoginModel.errorInfo }, smsForm.endLoading)
                }
            }

            Item {
                id: errorToastArea
                objectName: "errorToastArea"
                y: -appUi.dpiScaling(4)
                width: parent.width
                height: appUi.dpiScaling(40)
            }

            Parts.PhoneNumberInput {
                id: phoneNumberArea
                objectName: "phoneNumberArea"
                x: appUi.dpiScaling(6)
                y: appUi.dpiScaling(40)
                title: qsTr("Phone Number")
                onCountriesCodeChanged: qrLoginModel.authCountryCode = countriesCode
                onPhoneNumberChanged: {
                    qrLoginModel.authPhoneNum = phoneNumber
                    verificationArea.verificationStatus = phoneNumber !== "" ? 1 : 0
                }
            }
            Binding { target: phoneNumberArea; property: "countriesCode"; value: qrLoginModel.authCountryCode }
            Binding { target: phoneNumberArea; property: "phoneNumber"; value: qrLoginModel.authPhoneNum }

            Parts.VerificationCodeInput {
                id: verificationArea
                objectName: "verificationArea"
                x: appUi.dpiScaling(6)
                y: appUi.dpiScaling(108)
                title: qsTr("Verification Code")
                placeholder: qsTr("Please input verification code")
                sendFn: smsForm.sendCode
                onVerificationCodeChanged: qrLoginModel.authCode = verificationCode
            }
            Binding { target: verificationArea; property: "verificationCode"; value: qrLoginModel.authCode }

            Parts.NormalButton {
                id: verificationLoginBtn
                objectName: "verificationLoginBtn"
                x: appUi.dpiScaling(6)
                y: appUi.dpiScaling(192)
                btnWidth: 212
                btnHeight: 32
                btnFontSize: 14
                btnText: qsTr("Log In")
                btnDisabled: phoneNumberArea.phoneNumber === "" || verificationArea.verificationCode === ""
                clickIntoLoading: true
                btnClickFn: function() {
                    smsForm.signIn(true)
                }
            }
        }
    }
}
