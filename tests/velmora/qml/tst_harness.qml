import QtQuick 2.11
import QtTest 1.2
import ScreenTest 1.0
import "qrc:/parts" as Parts

ScreenTestCase {
    name: "Harness"

    Parts.NormalButton { id: button }

    function test_controlsReachAppUi() {
        compare(button.width, 100)
        fakes.set("environmentModel", "dpiScaling", 2)
        compare(button.width, 200)
    }

    function test_gateReportsWarnings() {
        console.warn("an undeclared warning")
        var found = gate.check()
        compare(found.length, 1)
        gate.expect("a declared")
        console.warn("a declared warning")
        compare(gate.check().length, 0)
    }
}
