#include "SingleApplication.h"

#include "SingleApplicationPrivate.h"

#include <cstdio>
#include <unistd.h>

namespace velmora {

SingleApplication::SingleApplication(int &argc, char **argv, int timeoutMs)
    : QApplication(argc, argv)
    , d(new SingleApplicationPrivate(this))
{
    const int exitCode = d->start(timeoutMs);
    if (exitCode < 0)
        return;
    delete d;
    d = nullptr;
    // Nothing of this process ran beyond its decision: the handlers std::exit runs (Qt's
    // globals, GLib's) need resources a start short of them lacks, and die instead.
    std::fflush(nullptr);
    ::_exit(exitCode);
}

SingleApplication::~SingleApplication()
{
    delete d;
}

bool SingleApplication::isPrimaryInstance() const
{
    return d && d->isPrimary();
}

qint64 SingleApplication::primaryProcessId() const
{
    return d ? d->primaryProcessId() : -1;
}

QString SingleApplication::blockName() const
{
    return d ? d->blockName() : QString();
}

QString SingleApplication::serverPath() const
{
    return d ? d->serverPath() : QString();
}

} // namespace velmora
