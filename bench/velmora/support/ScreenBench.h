#pragma once
// The main of a benchmark of the screens: a private Xvfb display set up as the screenshots
// draw, an application with the screens' font, and a QML engine set up like the program's.
// prepare loads what the runs show (false: nothing runs, the result is 1); the registered
// benchmarks then run with the load average printed before and after, and note printed
// last. finish runs before the engine goes. Any QML warning makes the result 1. Called once,
// from main.

#include <functional>

namespace velmora::test {
class ScreenEngine;
}

int runScreenBenchmarks(int argc, char **argv, const std::function<bool(velmora::test::ScreenEngine &)> &prepare, const char *note,
                        const std::function<void()> &finish);
