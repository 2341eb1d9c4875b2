#include "UserDirectories.h"

#include "AppDirectories.h"
#include "AppSettings.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRecursiveMutex>

namespace velmora {

namespace {

QString g_dataRoot;
QString g_portraitDir;
QString g_screenshotDir;

QString madeOrEmpty(const QString &path)
{
    return makePath(path) ? path : QString();
}

// The parent is asked before the lock is taken: dataRoot() may construct the settings,
// whose construction takes the lock too (see dataRoot()).
QString cachedUnder(QString &cache, QString (*parent)(), const char *name)
{
    const QString root = parent();
    QMutexLocker lock(&directoryCacheMutex());
    if (!cache.isEmpty())
        return cache;
    if (root.isEmpty())
        return QString();
    cache = madeOrEmpty(root + QLatin1Char('/') + QLatin1String(name));
    return cache;
}

QString subDir(const QString &parent, const char *name)
{
    if (parent.isEmpty())
        return QString();
    return madeOrEmpty(parent + QLatin1String(name));
}

// Account ids come from the server; only a plain name may become a directory under the
// data root, never a path that leaves it.
bool isPlainDirectoryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

} // namespace

QString dataRoot()
{
    // Construct the settings before taking the lock: their construction takes it too, and
    // a thread inside it must not wait for us while we wait for its static initialisation.
    AppSettings *settings = AppSettings::instance();
    QMutexLocker lock(&directoryCacheMutex());
    if (!g_dataRoot.isEmpty())
        return g_dataRoot;
    const QString path = settings->dataPath();
    if (path.isEmpty())
        return QString();
    g_dataRoot = madeOrEmpty(path);
    return g_dataRoot;
}

QString portraitDir() { return cachedUnder(g_portraitDir, &dataRoot, "portrait"); }
QString screenshotDir() { return cachedUnder(g_screenshotDir, &dataRoot, "screenshot"); }

QString accountDir(const QString &accountId)
{
    if (accountId == QLatin1String("-1"))
        return QString();
    if (!isPlainDirectoryName(accountId)) {
        qWarning() << "Refuse an account id that is not a plain directory name";
        qCDebug(sensitiveCategory) << "Refused account id:" << accountId;
        return QString();
    }
    const QString root = dataRoot();
    if (root.isEmpty())
        return QString();
    return madeOrEmpty(root + QLatin1Char('/') + accountId);
}

QString attachmentDir(const QString &accountId) { return subDir(accountDir(accountId), "/attachments"); }
QString thumbDir(const QString &accountId) { return subDir(attachmentDir(accountId), "/thumb"); }
QString databaseDir(const QString &accountId) { return subDir(accountDir(accountId), "/db"); }

void forgetUserDirectories()
{
    QMutexLocker lock(&directoryCacheMutex());
    for (QString *cache : {&g_dataRoot, &g_portraitDir, &g_screenshotDir})
        cache->clear();
}

} // namespace velmora
