#pragma once
// A QProcess whose child cannot outlive the thread that starts it: the kernel kills the
// child (SIGKILL) when that thread ends, however it ends, a crash or a killed test
// included. The child leads a process group of its own, as GroupLeaderProcess says. Start
// it from a thread that lives as long as the child should (the main thread).

#include "GroupLeaderProcess.h"

#include <sys/types.h>

namespace velmora::test {

class ParentBoundProcess : public GroupLeaderProcess {
public:
    explicit ParentBoundProcess(QObject *parent = nullptr);

protected:
    // Runs in the child between fork and exec.
    void setupChildProcess() override;

private:
    pid_t m_parentPid;
};

} // namespace velmora::test
