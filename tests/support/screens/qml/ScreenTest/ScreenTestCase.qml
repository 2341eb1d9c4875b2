// The base of every QML screen test. Screens created in a test reach `appUi` (an instance
// of main.qml on the fakes) through this object. init() arms the warning gate and puts the
// fakes back to their initial state; cleanup() fails the test on QML warnings it did not
// declare with gate.expect(). Tests put their own work in initScreen() and cleanupScreen()
// and never override init() or cleanup().
import QtQuick 2.11
import QtQuick.Window 2.11
import QtTest 1.2

TestCase {
    id: screenTest

    property var appUi: createAppUi()
    // The screens' log lines (appUi.log) are written only on a development build; a test
    // that reads them (gate.seen) runs as one. The fakes start as a published build.
    property bool developmentLog: false

    // The bound of a wait for what the screens do on their own time (a model filled, a list
    // laid out): the C++ tests' bound, for a machine loaded far past its cores. A wait
    // returns as soon as its condition holds.
    readonly property int waitBound: 30000

    // A test case is hidden by default; the items a test creates in it take input only
    // when it shows.
    visible: true

    // A fresh appUi on the fakes, destroyed with the test when made by the test itself.
    function createAppUi() {
        var component = Qt.createComponent("qrc:/main.qml")
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        return component.createObject(null)
    }

    // Watches an object: the result's `gone` turns true once it is destroyed (a plain
    // script variable keeps a destroyed object's wrapper, so it cannot tell).
    function watch(object) {
        var watcher = createTemporaryQmlObject(
            "import QtQml 2.2; QtObject { property var target; readonly property bool gone: !target }",
            screenTest)
        watcher.target = object
        return watcher
    }

    // The first object below root (items, a window's content) made from the QML type of
    // that name, or null.
    function findChild(root, typeName) {
        var children = root.contentItem ? [root.contentItem] : (root.children || [])
        for (var i = 0; i < children.length; ++i) {
            var name = String(children[i])
            if (name.indexOf(typeName + "_QMLTYPE_") === 0 || name.indexOf(typeName + "(") === 0)
                return children[i]
            var found = findChild(children[i], typeName)
            if (found)
                return found
        }
        return null
    }

    // Every object below root (items, a window's content) whose objectName is name.
    function findAllNamed(root, name) {
        var found = []
        var children = root.contentItem ? [root.contentItem] : (root.children || [])
        for (var i = 0; i < children.length; ++i) {
            if (children[i].objectName === name)
                found.push(children[i])
            found = found.concat(findAllNamed(children[i], name))
        }
        return found
    }

    // The first object below root of that objectName; fails the test when there is none.
    function findNamed(root, name) {
        var found = findAllNamed(root, name)
        verify(found.length > 0, "no object named " + name)
        return found[0]
    }

    // Makes a window (the test's own by default) the active one, as keys go there. The
    // login window of each appUi takes the activation when it opens.
    function activate(window) {
        if (!window)
            window = screenTest.Window.window
        window.requestActivate()
        tryVerify(function() { return window.active })
    }

    // Called by init() and cleanup().
    function initScreen() {
    }
    function cleanupScreen() {
    }

    // The objects of the previous test go first (their destruction may call the fakes),
    // then the fakes start from their initial state.
    function init() {
        gate.arm()
        wait(0)
        fakes.reset()
        if (developmentLog)
            fakes.set("environmentModel", "logcategory", "dev")
        initScreen()
    }

    function cleanup() {
        cleanupScreen()
        var unexpected = gate.check()
        gate.disarm()
        verify(unexpected.length === 0, "QML warnings:\n" + unexpected.join("\n"))
    }
}
