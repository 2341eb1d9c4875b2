#pragma once
// Where a test starts a program: its XDG_RUNTIME_DIR (none when empty) and TMPDIR and, with
// fill, an IPC namespace of its own whose System V tables that shell command filled first,
// as another user filling the system's tables leaves them (needs root).
//
// Main thread only (it sets the process's environment).

#include "EnvironmentOverride.h"

#include <QString>
#include <QStringList>

namespace velmora::test {

// Shell commands that leave no room for a semaphore set, or for a segment.
extern const char *const kNoRoomForSemaphores;
extern const char *const kNoRoomForSegments;

struct StartPlace {
    QString runtime;
    QString tmpdir;
    const char *fill = nullptr;

    // Sets the variables for the children started while environment lasts.
    void applyTo(EnvironmentOverride &environment) const;
    // What runs program there, and with which arguments.
    QString command(const QString &program) const;
    QStringList arguments(const QString &program) const;
};

} // namespace velmora::test
