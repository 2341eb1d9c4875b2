// The main of every test program: a private environment first (each test's additions to it
// removed when the test ends), then the Qt application
// object the program was built for (for QtWebEngine programs, and for programs that grab
// the screen or use the clipboard, a private X server before it), then GoogleTest.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#if defined(VM_TEST_APP_GUI) || defined(VM_TEST_APP_WEBENGINE) || defined(VM_TEST_APP_XVFB)
#include <QApplication>
using TestApp = QApplication;
#elif defined(VM_TEST_APP_CORE)
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#if defined(VM_TEST_APP_WEBENGINE) || defined(VM_TEST_APP_XVFB)
#include "XvfbServer.h"

#include <cstdlib>
#endif

int main(int argc, char **argv)
{
    velmora::test::TestEnvironment env;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new velmora::test::CaseFolders(env.root()));
#if defined(VM_TEST_APP_WEBENGINE) || defined(VM_TEST_APP_XVFB)
    // Listing the tests needs neither a display nor an application.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    velmora::test::XvfbServer display;
    if (!display.ok()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
#if defined(VM_TEST_APP_WEBENGINE)
    velmora::test::prepareWebEngine(display);
#else
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
#endif
#endif
#if defined(VM_TEST_APP_GUI) || defined(VM_TEST_APP_CORE) || defined(VM_TEST_APP_WEBENGINE) || defined(VM_TEST_APP_XVFB)
    TestApp app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
