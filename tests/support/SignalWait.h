#pragma once
// Bounded waits for tests: spin the event loop until a condition holds or time runs out,
// so tests never sleep for a fixed time. The default bound is long enough for a machine
// loaded well past its cores: a wait costs only until its condition holds, so only a
// failing test ever waits the bound out.

#include <functional>
#include <initializer_list>

class QObject;
class QSignalSpy;

namespace velmora::test {

// A sanitized build runs the program about three times slower, so every bound that waits
// for a program to get somewhere grows with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif

constexpr int kWaitBoundMs = 30000 * kSlowdown;

// True as soon as cond() holds; false after timeoutMs without it.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = kWaitBoundMs);

// True once the spy has recorded at least count signals.
bool waitForSignal(QSignalSpy &spy, int count = 1, int timeoutMs = kWaitBoundMs);

// Ends every connection from the senders to receiver, then lets the thread of each busy
// object handle what it was given before: a signal one of them was emitting has left
// receiver's slots, so none runs after this and what they write to can go.
void stopHearing(QObject *receiver, std::initializer_list<QObject *> senders,
                 std::initializer_list<QObject *> busy);

} // namespace velmora::test
