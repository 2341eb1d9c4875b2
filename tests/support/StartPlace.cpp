/*
 * Turns a start place into environment variables and a command line, and builds the tables of
 * places that tests go through. command() and arguments() belong together and must be asked of the
 * same place, as both choose by fill and openFiles. The tables use the process's variables as they
 * are at the call, so build them before applyTo() changes these.
 */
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
    // Goes first because a place with both fill and openFiles needs unshare outermost; its
    // arguments then start sh.
    if (fill)
        return QStringLiteral("unshare");
    return openFiles > 0 ? QStringLiteral("sh") : program;
}

QStringList StartPlace::arguments(const QString &program) const
{
    if (!fill && openFiles <= 0)
        return {};
    QStringList steps;
    // Runs before the limit and the program; joined by &&, a failing step keeps the program from
    // starting.
    if (fill)
        steps << QLatin1String(fill);
    if (openFiles > 0)
        steps << QStringLiteral("ulimit -n %1").arg(openFiles);
    // exec keeps the process id: the one started is the program's.
    steps << QStringLiteral("exec \"$0\"");
    // The word after the script becomes its $0, so the program's path needs no quoting within the
    // script. With openFiles 64 and no fill this gives sh -c 'ulimit -n 64 && exec "$0"' program.
    const QStringList shell{QStringLiteral("-c"), steps.join(QStringLiteral(" && ")), program};
    return fill ? QStringList{QStringLiteral("--ipc"), QStringLiteral("sh")} + shell : shell;
}

std::vector<NamedPlace> environmentPlaces()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    const QString tmp = QFile::decodeName(qgetenv("TMPDIR"));
    return {
        {"XDG_RUNTIME_DIR and TMPDIR set", {runtime, tmp}},
        {"XDG_RUNTIME_DIR unset", {QString(), tmp}},
        {"TMPDIR unset", {runtime, QString()}},
        {"neither set", {QString(), QString()}},
        {"both other folders", {QString::fromStdString(newCaseFolder("other-runtime")),
                                QString::fromStdString(newCaseFolder("other-tmp"))}},
    };
}

std::vector<StartPair> environmentPairs()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    const QString tmp = QFile::decodeName(qgetenv("TMPDIR"));
    const StartPlace session{runtime, tmp};
    const StartPlace shell{QString(), tmp};
    const StartPlace elsewhere{QString::fromStdString(newCaseFolder("other-runtime")),
                               QString::fromStdString(newCaseFolder("other-tmp"))};
    // openFiles keeps its default of 0, so only the fill step comes before the program.
    const StartPlace noSemaphores{runtime, tmp, kNoRoomForSemaphores};
    return {
        {"first with XDG_RUNTIME_DIR, second without", session, shell},
        {"first without XDG_RUNTIME_DIR, second with it", shell, session},
        {"second with another XDG_RUNTIME_DIR and TMPDIR", session, elsewhere},
        {"no room for a semaphore", noSemaphores, noSemaphores},
    };
}

} // namespace velmora::test
