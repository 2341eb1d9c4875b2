/*
 * Returns the time from a replaceable function, or the system's when none is set. now() copies the
 * function under the lock and calls it after release, so a source may use WallClock itself.
 */
#include "WallClock.h"

#include <QMutex>
#include <QMutexLocker>

namespace velmora {

namespace {

QMutex &sourceLock()
{
    static QMutex lock;
    return lock;
}

WallClock::Source &installedSource()
{
    static WallClock::Source source;
    return source;
}

} // namespace

QDateTime WallClock::now()
{
    Source source;
    {
        QMutexLocker locker(&sourceLock());
        source = installedSource();
    }
    return source ? source() : QDateTime::currentDateTime();
}

void WallClock::setSource(Source source)
{
    QMutexLocker locker(&sourceLock());
    installedSource() = std::move(source);
}

} // namespace velmora
