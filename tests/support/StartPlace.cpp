#include "StartPlace.h"

#include "TestEnvironment.h"

#include <QFile>

namespace velmora::test {

const char *const kNoRoomForSemaphores = "echo '250 32000 32 0' > /proc/sys/kernel/sem";
const char *const kNoRoomForSegments = "echo 0 > /proc/sys/kernel/shmmni";

void StartPlace::applyTo(EnvironmentOverride &environment) const
{
    environment.set("XDG_RUNTIME_DIR", runtime);
    environment.set("TMPDIR", tmpdir);
}

QString StartPlace::command(const QString &program) const
{
    return fill ? QStringLiteral("unshare") : program;
}

QStringList StartPlace::arguments(const QString &program) const
{
    if (!fill)
        return {};
    // exec keeps the process id: the one started is the program's.
    return {QStringLiteral("--ipc"), QStringLiteral("sh"), QStringLiteral("-c"),
            QLatin1String(fill) + QStringLiteral(" && exec \"$0\""), program};
}

std::vector<StartPair> environmentPairs()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    const QString tmp = QFile::decodeName(qgetenv("TMPDIR"));
    const StartPlace session{runtime, tmp};
    const StartPlace shell{QString(), tmp};
    const StartPlace elsewhere{QString::fromStdString(newCaseFolder("other-runtime")),
                               QString::fromStdString(newCaseFolder("other-tmp"))};
    const StartPlace noSemaphores{runtime, tmp, kNoRoomForSemaphores};
    return {
        {"first with XDG_RUNTIME_DIR, second without", session, shell},
        {"first without XDG_RUNTIME_DIR, second with it", shell, session},
        {"second with another XDG_RUNTIME_DIR and TMPDIR", session, elsewhere},
        {"no room for a semaphore", noSemaphores, noSemaphores},
    };
}

} // namespace velmora::test
