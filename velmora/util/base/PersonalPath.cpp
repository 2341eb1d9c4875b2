/*
 * Provides the stream operator and the per-level stream that logWithPersonalPath() builds its two
 * lines from.
 */
#include "PersonalPath.h"

#include <QMessageLogger>

namespace velmora {

QDebug operator<<(QDebug debug, const PersonalPath &path)
{
    return debug << path.path();
}

QDebug priv::logLine(QtMsgType type, const QLoggingCategory &category)
{
    const QMessageLogger logger;
    switch (type) {
    case QtDebugMsg: return logger.debug(category);
    case QtInfoMsg: return logger.info(category);
    case QtWarningMsg: return logger.warning(category);
    case QtCriticalMsg:
    // Fatal is logged as critical, because QMessageLogger::fatal() would end the process.
    case QtFatalMsg: break;
    }
    return logger.critical(category);
}

} // namespace velmora
