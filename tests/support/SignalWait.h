#pragma once
// Bounded waits for tests: spin the event loop until a condition holds or time runs out,
// so tests never sleep for a fixed time. The default bound is long enough for a machine
// loaded well past its cores: a wait costs only until its condition holds, so only a
// failing test ever waits the bound out.

#include <functional>

class QSignalSpy;

namespace velmora::test {

constexpr int kWaitBoundMs = 30000;

// True as soon as cond() holds; false after timeoutMs without it.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = kWaitBoundMs);

// True once the spy has recorded at least count signals.
bool waitForSignal(QSignalSpy &spy, int count = 1, int timeoutMs = kWaitBoundMs);

} // namespace velmora::test
