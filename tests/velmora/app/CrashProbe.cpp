// Installs the crash-dump handler, prints the dump directory and crashes as argv[1] says:
// "segv" raises SIGSEGV, "terminate" leaves an exception uncaught.

#include "app/AppDirectories.h"
#include "app/CrashDumpHandler.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
    const QString dir = velmora::dumpDir();
    if (!velmora::CrashDumpHandler::install(dir))
        return 2;
    std::printf("%s\n", dir.toLocal8Bit().constData());
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "terminate") == 0)
        throw std::runtime_error("left uncaught on purpose");
    std::raise(SIGSEGV);
    return 0;
}
