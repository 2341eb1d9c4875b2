#pragma once
// A QProcess whose child leads a process group of its own, so that a stop a test makes
// (SIGSTOP) lasts until the test continues it. In a group the kernel counts as orphaned (no
// member's parent in another group of the session: ctest's group when CI runs it outside a
// terminal's job control), the exit of a process linking the group to the rest of the
// session sends every stopped member SIGHUP and SIGCONT. The child's group is linked by its
// parent, the test, for as long as the test runs.
//
// Start it from any thread; the child's set-up cannot fail in a way the parent sees (a
// child that cannot lead its group runs in the parent's).

#include <QProcess>

namespace velmora::test {

class GroupLeaderProcess : public QProcess {
public:
    explicit GroupLeaderProcess(QObject *parent = nullptr);

protected:
    // Runs in the child between fork and exec.
    void setupChildProcess() override;
};

} // namespace velmora::test
