/*
 * Resolves the program's directories, creates them and remembers them in file-level strings, where
 * an empty string means "not resolved yet". Base directories come from Qt's standard locations,
 * the others are a fixed suffix below a parent. A child asks for its parent first, so
 * cryptoLogDir() goes through appDataDir() and logDir() before it makes its own folder. The
 * temporary directory is looked up on every call and not remembered.
 */
#include "AppDirectories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>

namespace velmora {

namespace {

QString g_appConfigDir;
QString g_appDataDir;
QString g_defaultDataDir;
QString g_downloadDir;
QString g_logDir;
QString g_dumpDir;
QString g_cryptoDataDir;
QString g_cryptoLogDir;
QString g_upgradeDir;

// A child directory of a parent, cached like the standard locations. An empty parent
// gives an empty child: nothing is ever made at the file-system root.
QString cachedChild(QString &cache, const QString &parent, const char *suffix, bool warn)
{
    QMutexLocker lock(&directoryCacheMutex());
    if (!cache.isEmpty())
        return cache;
    if (parent.isEmpty())
        return QString();
    const QString path = parent + QLatin1String(suffix);
    // makePath() has already logged the failure, so warn only adds a second message; false does
    // not make it silent.
    if (!makePath(path)) {
        if (warn)
            qWarning() << "Fail to create directory" << path;
        return QString();
    }
    cache = path;
    return cache;
}

} // namespace

// Recursive, so a thread that already holds it can call the directory functions, which lock it
// again.
QRecursiveMutex &directoryCacheMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

bool makePath(const QString &path)
{
    // A plain file of that name counts as a failure, since mkpath() cannot put a directory in its
    // place.
    if (QFileInfo(path).isDir() || QDir().mkpath(path))
        return true;
    qWarning() << "Fail to create directory:" << path;
    return false;
}

QString cachedStandardLocation(QString &cache, QStandardPaths::StandardLocation type)
{
    QMutexLocker lock(&directoryCacheMutex());
    if (!cache.isEmpty())
        return cache;
    const QString path = QStandardPaths::writableLocation(type);
    if (path.isEmpty() || !makePath(path))
        return QString();
    cache = path;
    return cache;
}

QString appConfigDir() { return cachedStandardLocation(g_appConfigDir, QStandardPaths::AppConfigLocation); }
QString appDataDir() { return cachedStandardLocation(g_appDataDir, QStandardPaths::AppDataLocation); }
QString defaultDataDir() { return cachedStandardLocation(g_defaultDataDir, QStandardPaths::AppDataLocation); }
QString downloadDir() { return cachedStandardLocation(g_downloadDir, QStandardPaths::DownloadLocation); }

bool setDownloadDir(const QString &dir)
{
    QMutexLocker lock(&directoryCacheMutex());
    if (!makePath(dir))
        return false;
    // Replaced only once the directory exists, so a failed call leaves the earlier choice in
    // force. The choice lives in this process only.
    g_downloadDir = dir;
    return true;
}

QString logDir() { return cachedChild(g_logDir, appDataDir(), "/log", true); }
QString dumpDir() { return cachedChild(g_dumpDir, appDataDir(), "/dumps", false); }
QString cryptoDataDir() { return cachedChild(g_cryptoDataDir, appDataDir(), "/qv", false); }
QString cryptoLogDir() { return cachedChild(g_cryptoLogDir, logDir(), "/qv", true); }
QString upgradeDir() { return cachedChild(g_upgradeDir, appDataDir(), "/upgrade", false); }

void forgetAppDirectories()
{
    QMutexLocker lock(&directoryCacheMutex());
    // Each cache must be listed: one left out, say g_logDir, would go on naming a folder below the
    // old data directory.
    for (QString *cache : {&g_appConfigDir, &g_appDataDir, &g_defaultDataDir, &g_downloadDir, &g_logDir,
                           &g_dumpDir, &g_cryptoDataDir, &g_cryptoLogDir, &g_upgradeDir})
        cache->clear();
}

QString tempDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return makePath(path) ? path : QString();
}

} // namespace velmora
