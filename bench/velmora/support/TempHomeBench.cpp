/*
 * Points the home and XDG folders at a temporary directory, then runs prepare, the benchmarks and
 * finish under one Qt application.
 */
#include "TempHomeBench.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

int runBenchmarksInTemporaryHome(int argc, char **argv, const char *note, const std::function<bool()> &prepare,
                                 const std::function<void()> &finish)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Set before the application and prepare exist, so whatever they look up from these variables
    // already lies in the temporary directory.
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    if (prepare && !prepare())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("%s\n", note);
    if (finish)
        finish();
    return 0;
}
