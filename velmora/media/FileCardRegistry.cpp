/*
 * Keeps a set of paths behind a mutex that add(), contains() and clear() each hold while they
 * touch it.
 */
#include "FileCardRegistry.h"

#include "app/AppSignals.h"

#include <QMutexLocker>

namespace velmora {

FileCardRegistry *FileCardRegistry::instance()
{
    static FileCardRegistry *registry = [] {
        static FileCardRegistry shared;
        // Connected without a receiver object, the lambda runs in the thread that emits the
        // signal, hence clear() locks too.
        QObject::connect(AppSignals::instance(), &AppSignals::appLogout, [] { shared.clear(); });
        return &shared;
    }();
    return registry;
}

void FileCardRegistry::add(const QString &path)
{
    QMutexLocker locker(&m_lock);
    m_paths.insert(path);
}

bool FileCardRegistry::contains(const QString &path) const
{
    QMutexLocker locker(&m_lock);
    return m_paths.contains(path);
}

void FileCardRegistry::clear()
{
    QMutexLocker locker(&m_lock);
    m_paths.clear();
}

} // namespace velmora
