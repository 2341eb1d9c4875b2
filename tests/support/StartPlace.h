#pragma once
// Where a test starts a program: its XDG_RUNTIME_DIR (none when empty) and TMPDIR and, with
// fill, an IPC namespace of its own whose System V tables that shell command filled first,
// as another user filling the system's tables leaves them (needs root).
//
// Main thread only (it sets the process's environment).

#include "EnvironmentOverride.h"

#include <QString>
#include <QStringList>

#include <vector>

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

// Two starts of one profile, each at its place: a row of a table.
struct StartPair {
    const char *what;
    StartPlace first;
    StartPlace second;
};

// The pairs two starts of one profile are tried in, from the process's XDG_RUNTIME_DIR and
// TMPDIR: XDG_RUNTIME_DIR set for one start and not the other (a desktop session and a shell
// outside it), another runtime folder and TMPDIR (new case folders) for the second, and the
// system's semaphore table full for both (needs root).
std::vector<StartPair> environmentPairs();

} // namespace velmora::test
