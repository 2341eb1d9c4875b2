/*
 * Puts the child into a new process group whose id is its own pid.
 */
#include "GroupLeaderProcess.h"

#include <unistd.h>

namespace velmora::test {

GroupLeaderProcess::GroupLeaderProcess(QObject *parent) : QProcess(parent) {}

void GroupLeaderProcess::setupChildProcess()
{
    ::setpgid(0, 0);
}

} // namespace velmora::test
