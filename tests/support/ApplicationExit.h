#pragma once
// Runs code that ends the application's event loops (QCoreApplication::exit, as a restart
// does) inside a test process that goes on. Such an exit marks the main thread as quitting,
// which only a new QCoreApplication::exec() would clear: until then every event loop the
// thread enters (QSignalSpy::wait, QEventLoop::exec) returns at once.
//
// Thread: the thread that owns the application object (the test's main thread).

#include <functional>

namespace velmora::test {

// Runs fn in an event loop of the calling thread and returns the code with which fn ended
// the application's loops, or 0 when it did not (after what fn posted was handled). The
// thread can run event loops again afterwards.
int applicationExitCodeOf(const std::function<void()> &fn);

} // namespace velmora::test
