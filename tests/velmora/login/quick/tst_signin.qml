import QtQuick 2.15
import QtTest 1.15

// Every road of the login window through the real facade, each ending signed in (state 5)
// with the profile of the account, portrait included, then signed out again.
TestCase {
    name: "SignIn"

    readonly property int signedIn: 5
    readonly property int initial: 0
    readonly property int timeout: 30000

    function init() {
        gate.arm()
    }

    function cleanup() {
        compare(gate.check(), [])
        gate.disarm()
    }

    function signOut() {
        qrLoginModel.logout()
        tryCompare(qrLoginModel, "state", initial, timeout)
    }

    function expectProfileOf(n) {
        tryCompare(profileModel, "account", phone.accountId(n), timeout)
        tryCompare(profileModel, "nickName", phone.nickName(n), timeout)
        compare(profileModel.mobile, phone.fullNumber(n))
        compare(profileModel.name, phone.staffName())
        compare(profileModel.organizations, [phone.enterpriseName()])
        // The portrait arrives after the sign-in; each sign-in fetches it afresh into the
        // other of its two file names.
        tryVerify(function() { return profileModel.portrait.startsWith("file:///") }, timeout, "a portrait")
        verify(phone.isRoundPortrait(profileModel.portrait))
        portrait.source = profileModel.portrait
        tryCompare(portrait, "status", Image.Ready, timeout)
        compare(portrait.implicitWidth, 100)
    }

    Image {
        id: portrait
        cache: false
    }

    function test_1_password() {
        qrLoginModel.mode = 1
        qrLoginModel.accountPhoneNum = phone.number(1)
        qrLoginModel.accountPassWord = phone.password(1)
        compare(qrLoginModel.accountPassWord, "")
        qrLoginModel.confirmLogin()
        tryCompare(qrLoginModel, "state", signedIn, timeout)
        expectProfileOf(1)
        signOut()
    }

    SignalSpy {
        id: newDevice
        target: qrLoginModel
        signalName: "needNewDeviceAuthorization"
    }

    function test_2_passwordWithTheNewDeviceStep() {
        qrLoginModel.mode = 1
        phone.askForTheNewDeviceStep()
        qrLoginModel.accountPhoneNum = phone.number(1)
        qrLoginModel.accountPassWord = phone.password(1)
        qrLoginModel.confirmLogin()
        newDevice.wait(timeout)
        qrLoginModel.sendSMSCode()
        qrLoginModel.accountSMScode = phone.smsCode(1)
        qrLoginModel.accountLoginSMSCode()
        tryCompare(qrLoginModel, "state", signedIn, timeout)
        expectProfileOf(1)
        signOut()
    }

    function test_3_smsCode() {
        qrLoginModel.mode = 2
        qrLoginModel.authPhoneNum = phone.number(1)
        qrLoginModel.sendSMSCode()
        qrLoginModel.authCode = phone.smsCode(1)
        qrLoginModel.confirmLogin()
        tryCompare(qrLoginModel, "state", signedIn, timeout)
        expectProfileOf(1)
        signOut()
    }

    function test_4_qrCode() {
        qrLoginModel.mode = 0
        qrLoginModel.changeUser()
        tryVerify(function() { return qrLoginModel.state === 1 }, timeout, "a QR code on screen")
        verify(qrLoginModel.qrCodeImg.startsWith("file:///"))
        verify(phone.scanAndConfirm(1))
        tryCompare(qrLoginModel, "state", signedIn, timeout)
        expectProfileOf(1)
        verify(qrLoginModel.versionDetail().indexOf("AccountId: " + phone.accountId(1)) > 0)
        signOut()
    }
}
