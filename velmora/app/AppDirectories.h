#pragma once
// Where the installation keeps its own files. Each function creates its directory on the
// way and returns an empty string when it cannot (callers read that as "not available").
// Results are cached process-wide under one lock after the first success; a failure
// caches nothing, so the next call tries again. forgetAppDirectories() drops the cache.

#include <QStandardPaths>
#include <QString>

class QRecursiveMutex;

namespace velmora {

// True when path exists as a directory or was created with its missing parents; logs
// "Fail to create directory:" otherwise.
bool makePath(const QString &path);

// The cached value, or the writable location of that type created and then cached.
QString cachedStandardLocation(QString &cache, QStandardPaths::StandardLocation type);

// The lock shared by every directory cache of the program.
QRecursiveMutex &directoryCacheMutex();

QString appConfigDir();
QString appDataDir();
QString defaultDataDir();
QString downloadDir();
bool setDownloadDir(const QString &dir);
QString logDir();
QString dumpDir();
QString cryptoDataDir();
QString cryptoLogDir();
QString upgradeDir();
QString tempDir();

// Drops every cached directory (a chosen download directory too), so the next call looks
// at the standard locations and the file system again, as the first call of a process
// does. For a host that changes its environment between uses (tests give each case its
// own); callers that kept a returned path keep it.
void forgetAppDirectories();

} // namespace velmora
