#pragma once
// How many connections wait, not yet accepted, at the listening local sockets of a process,
// as the kernel reports it through ss(8): a test can tell that starts reached a listener that
// does not answer (stopped) before it goes on. Main thread only; -1 when the process has no
// listening local socket or ss cannot be run.

#include <QtGlobal>

namespace velmora::test {

int pendingConnections(qint64 pid);

} // namespace velmora::test
