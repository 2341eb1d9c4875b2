/*
 * Runs the registered benchmarks against a QML engine on a private display and turns QML warnings
 * into a failing exit code. Construction order matters: display, then application, then engine,
 * with the engine released first.
 */
#include "ScreenBench.h"

#include "BenchClock.h"
#include "ScreenEngine.h"
#include "ScreenshotSetup.h"
#include "TestEnvironment.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QFont>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace velmora::test;

int runScreenBenchmarks(int argc, char **argv, const std::function<bool(ScreenEngine &)> &prepare, const char *note,
                        const std::function<void()> &finish)
{
    TestEnvironment environment;
    XvfbServer display;
    if (!display.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // QApplication connects to its display while being constructed, so the display is set up
    // before it.
    prepareScreenshots(display, QString::fromStdString(environment.root()));
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei")));
    auto screens = std::make_unique<ScreenEngine>();
    if (!prepare(*screens))
        return 1;
    std::printf("load average before: %.2f\n", loadAverage());
    // QApplication has already taken Qt's own options out of argc and argv by now.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load average after: %.2f\n", loadAverage());
    std::printf("%s\n", note);
    // Collected while the engine that owns the gate still exists; the list is needed again for the
    // result.
    const QStringList warnings = screens->gate().check();
    for (const QString &warning : warnings)
        std::fprintf(stderr, "QML warning: %s\n", qPrintable(warning));
    // Lets the benchmark drop its pointers into the engine before the engine is destroyed.
    finish();
    screens.reset();
    return warnings.isEmpty() ? 0 : 1;
}
