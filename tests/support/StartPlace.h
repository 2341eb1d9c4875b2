#pragma once
// Where a test starts a program: its XDG_RUNTIME_DIR and TMPDIR (each unset when empty),
// with fill an IPC namespace of its own whose System V tables that shell command filled
// first, as another user filling the system's tables leaves them (needs root), and with
// openFiles that many file descriptors at most (ulimit -n).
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
    int openFiles = 0;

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

// A place with its name, for a table's rows.
struct NamedPlace {
    const char *what;
    StartPlace place;
};

// The environments a start of one profile may come from, from the process's XDG_RUNTIME_DIR
// and TMPDIR: both set (a desktop session), XDG_RUNTIME_DIR unset (a shell outside it),
// TMPDIR unset, neither, and both other folders (new case folders).
std::vector<NamedPlace> environmentPlaces();

// The pairs two starts of one profile are tried in: XDG_RUNTIME_DIR set for one start and
// not the other, another runtime folder and TMPDIR for the second, and the system's
// semaphore table full for both (needs root).
std::vector<StartPair> environmentPairs();

} // namespace velmora::test
