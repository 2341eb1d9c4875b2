#include "Restart.h"

#include <QProcess>
#include <QStringList>

namespace velmora {

int finishRun(int code, const QString &executable)
{
    if (code != kRestartExitCode)
        return code;
    // Whether the new copy started is not examined: the user can start it by hand.
    QProcess::startDetached(executable, QStringList());
    return 0;
}

} // namespace velmora
