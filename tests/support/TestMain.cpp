// The main of every test program: a private environment first, then the Qt application
// object the program was built for (for QtWebEngine programs a private X server before
// it), then GoogleTest.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#if defined(VM_TEST_APP_GUI) || defined(VM_TEST_APP_WEBENGINE)
#include <QApplication>
using TestApp = QApplication;
#elif defined(VM_TEST_APP_CORE)
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#if defined(VM_TEST_APP_WEBENGINE)
#include "XvfbServer.h"
#endif

int main(int argc, char **argv)
{
    velmora::test::TestEnvironment env;
    ::testing::InitGoogleTest(&argc, argv);
#if defined(VM_TEST_APP_WEBENGINE)
    // Listing the tests needs neither a display nor an application.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    velmora::test::XvfbServer display;
    if (!display.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    velmora::test::prepareWebEngine(display);
#endif
#if defined(VM_TEST_APP_GUI) || defined(VM_TEST_APP_CORE) || defined(VM_TEST_APP_WEBENGINE)
    TestApp app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
