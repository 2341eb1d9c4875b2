import QtQuick 2.11
import QtTest 1.2
import ScreenTest 1.0

ScreenTestCase {
    name: "AppUi"

    function test_smoke() {
        compare(appUi.dpiScaling(10), 10)
        fakes.set("environmentModel", "dpiScaling", 1.5)
        compare(appUi.dpiScaling(10), 15)
    }
}
