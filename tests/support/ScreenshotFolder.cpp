/*
 * Takes the base folder from the environment or falls back to the temporary one, appends sub and
 * makes the path.
 */
#include "ScreenshotFolder.h"

#include <QDir>

namespace velmora::test {

QString screenshotFolder(const QString &sub)
{
    const QString named = qEnvironmentVariable("VELMORA_TEST_SCREENSHOTS");
    QString folder = named.isEmpty() ? QDir::tempPath() + QStringLiteral("/screenshots") : named;
    if (!sub.isEmpty())
        folder += QLatin1Char('/') + sub;
    QDir().mkpath(folder);
    return folder;
}

} // namespace velmora::test
