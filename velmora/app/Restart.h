#pragma once
// The restart protocol: any part of the program ends the event loop with
// kRestartExitCode; once the application object is gone, a fresh copy is started.

#include <QString>

namespace velmora {

constexpr int kRestartExitCode = 773;

// Called at the very end of main with the event loop's code and, for a restart, the
// executable path taken while the application object still existed. Starts the new copy
// (detached, no arguments) and returns 0 for a restart; returns code otherwise.
int finishRun(int code, const QString &executable);

} // namespace velmora
