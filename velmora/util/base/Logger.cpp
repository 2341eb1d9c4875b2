/*
 * Ties logging to the lifetime of one object: the constructor prepares the folder and installs the
 * handler, the destructor uninstalls it.
 */
#include "Logger.h"

#include "LogHandler.h"

#include <QDebug>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

namespace velmora {

Logger::Logger(const QString &logDir)
    : m_logDir(logDir)
{
    QDir dir(m_logDir);
    // mkdir() makes one level only, so the parent folder must exist.
    if (!dir.exists() && !QDir().mkdir(m_logDir))
        qWarning() << "Fail to create log directory:" << m_logDir;
    // The task holds its own copy because it may outlive this object.
    const QString copy = m_logDir;
    QtConcurrent::run([copy] { removeOutdatedLogs(copy); });
    LogHandler::install(m_logDir, QString());
}

Logger::~Logger()
{
    LogHandler::uninstall();
}

} // namespace velmora
