#include "ParentBoundProcess.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace velmora::test {

ParentBoundProcess::ParentBoundProcess(QObject *parent) : GroupLeaderProcess(parent), m_parentPid(::getpid()) {}

void ParentBoundProcess::setupChildProcess()
{
    GroupLeaderProcess::setupChildProcess();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the request took hold.
    if (::getppid() != m_parentPid)
        ::_exit(127);
}

} // namespace velmora::test
