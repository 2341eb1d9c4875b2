#pragma once
// Bounded waits for tests: spin the event loop until a condition holds or time runs out,
// so tests never sleep for a fixed time.

#include <functional>

class QSignalSpy;

namespace velmora::test {

// True as soon as cond() holds; false after timeoutMs without it.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);

// True once the spy has recorded at least count signals.
bool waitForSignal(QSignalSpy &spy, int count = 1, int timeoutMs = 5000);

} // namespace velmora::test
