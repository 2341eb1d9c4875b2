// The main of every test program: a private environment first, then the Qt application
// object the program was built for, then GoogleTest.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#if defined(VM_TEST_APP_GUI)
#include <QApplication>
using TestApp = QApplication;
#elif defined(VM_TEST_APP_CORE)
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    velmora::test::TestEnvironment env;
    ::testing::InitGoogleTest(&argc, argv);
#if defined(VM_TEST_APP_GUI) || defined(VM_TEST_APP_CORE)
    TestApp app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
