// The Qt Quick Test program of the screens: every tst_*.qml file of this folder, each with
// the fakes, the warning gate and the hosts of the ScreenTest module. It is the expansion
// of QUICK_TEST_MAIN_WITH_SETUP with the private test environment first and, last, a
// failure for QML warnings that no test's cleanup() got to check. The application is a
// QApplication, as the program's is: the main window's file dialogs need it.

#include "QuickTestSetup.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QtQuickTest/quicktest.h>

int main(int argc, char **argv)
{
    velmora::test::TestEnvironment environment;
    QApplication app(argc, argv);
    velmora::test::QuickTestSetup setup;
    const int failures = quick_test_main_with_setup(argc, argv, "screens", VM_QUICK_TEST_DIR, &setup);
    return velmora::test::quickTestExitCode(failures, setup.unchecked());
}
