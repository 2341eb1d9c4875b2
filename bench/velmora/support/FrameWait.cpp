/*
 * Waits for a frame by running the change and then a nested event loop, which ends on the first
 * swap that follows a scene synchronisation. The timed variant puts wall and thread CPU readings
 * around that same wait, so the CPU figure covers the calling thread alone.
 */
#include "FrameWait.h"

#include "BenchClock.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

bool frameAfter(QQuickWindow *window, const std::function<void()> &change, int waitMs)
{
    bool synchronised = false;
    QEventLoop loop;
    // Set on the render thread once the scene holds the change; only a swap after that counts.
    const auto sync = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window,
                                       [&synchronised] { synchronised = true; }, Qt::DirectConnection);
    // Queued, so the handler runs on this thread inside exec, where quit takes effect.
    const auto swap = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (synchronised)
            loop.quit();
    }, Qt::QueuedConnection);
    // Exit code 1 tells a timeout from quit's 0. With the loop as context, the timer's call is
    // dropped once the loop is gone.
    QTimer::singleShot(waitMs, &loop, [&loop] { loop.exit(1); });
    change();
    window->update();
    const bool swapped = loop.exec() == 0;
    QObject::disconnect(sync);
    QObject::disconnect(swap);
    return swapped;
}

FrameTime timedFrame(QQuickWindow *window, const std::function<void()> &change, int waitMs)
{
    FrameTime time;
    QElapsedTimer wall;
    const double cpuStart = threadCpuSeconds();
    wall.start();
    time.drawn = frameAfter(window, change, waitMs);
    time.seconds = double(wall.nsecsElapsed()) / 1e9;
    time.cpuSeconds = threadCpuSeconds() - cpuStart;
    return time;
}
