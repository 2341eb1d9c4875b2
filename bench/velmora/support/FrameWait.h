#pragma once
// Waits for what a change costs a Qt Quick window up to the screen: runs the change, asks
// for a frame and returns once a frame synchronised after the change has been swapped (the
// GUI thread's layout and the render thread's drawing). Called on the window's GUI thread,
// which it runs an event loop on; false when no such frame came within waitMs.

#include <functional>

class QQuickWindow;

bool frameAfter(QQuickWindow *window, const std::function<void()> &change, int waitMs);

// frameAfter, timed: its wall time and the calling (GUI) thread's CPU time in it.
struct FrameTime {
    bool drawn = false;
    double seconds = 0;
    double cpuSeconds = 0;
};
FrameTime timedFrame(QQuickWindow *window, const std::function<void()> &change, int waitMs);
