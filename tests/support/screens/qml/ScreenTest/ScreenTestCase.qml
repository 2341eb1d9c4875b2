// The base of every QML screen test. Screens created in a test reach `appUi` (an instance
// of main.qml on the fakes) through this object. init() arms the warning gate; cleanup()
// fails the test on QML warnings it did not declare with gate.expect() and puts the fakes
// back to their initial state. Tests put their own work in initScreen() and
// cleanupScreen() and never override init() or cleanup().
import QtQuick 2.11
import QtTest 1.2

TestCase {
    id: screenTest

    property var appUi: createAppUi()

    // A fresh appUi on the fakes, destroyed with the test when made by the test itself.
    function createAppUi() {
        var component = Qt.createComponent("qrc:/main.qml")
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        return component.createObject(null)
    }

    // Called by init() and cleanup().
    function initScreen() {
    }
    function cleanupScreen() {
    }

    function init() {
        gate.arm()
        initScreen()
    }

    function cleanup() {
        cleanupScreen()
        var unexpected = gate.check()
        fakes.reset()
        verify(unexpected.length === 0, "QML warnings:\n" + unexpected.join("\n"))
    }
}
