#include "StartPlace.h"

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

} // namespace velmora::test
