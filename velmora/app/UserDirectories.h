#pragma once
// Where the user's data lives, under the data root (the "data_path" setting): portraits,
// screenshots and one directory per account with its attachments, thumbnails and
// databases. Each function creates its directory on the way and returns an empty string
// when it cannot ("not available"). dataRoot(), portraitDir() and screenshotDir() are
// cached process-wide under directoryCacheMutex() after their first success; the
// per-account functions are computed on every call. forgetUserDirectories() drops the
// cache.

#include <QString>

namespace velmora {

QString dataRoot();
QString portraitDir();
QString screenshotDir();

// Empty for the account id "-1" (no account signed in) and for an id that is not a plain
// directory name.
QString accountDir(const QString &accountId);
QString attachmentDir(const QString &accountId);
QString thumbDir(const QString &accountId);
QString databaseDir(const QString &accountId);

// Drops the cached data root, portrait and screenshot directories, so the next call reads
// the "data_path" setting and the file system again, as the first call of a process does.
// For a host that changes the setting between uses (tests give each case its own);
// callers that kept a returned path keep it.
void forgetUserDirectories();

} // namespace velmora
