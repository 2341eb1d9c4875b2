#pragma once
// Where the user's data lives, under the data root (the "data_path" setting): portraits,
// screenshots and one directory per account with its attachments, thumbnails and
// databases. Each function creates its directory on the way and returns an empty string
// when it cannot ("not available"). dataRoot(), portraitDir() and screenshotDir() are
// cached process-wide under directoryCacheMutex() after their first success; the
// per-account functions are computed on every call.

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

} // namespace velmora
