/*
 * Collects Qt's log messages in one process-wide list while a LogCapture exists. The constructor
 * installs a handler that stores type number, bar and text, so a warning "x" becomes "1|x"; the
 * destructor restores the previous handler. The handler locks a mutex because messages can come
 * from several threads.
 */
#include "LogCapture.h"

#include <QMutex>

namespace velmora::test {

namespace {

QMutex mutex;
QStringList captured;

QString prefix(QtMsgType type) { return QString::number(int(type)) + QLatin1Char('|'); }

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&mutex);
    captured << prefix(type) + message;
}

} // namespace

// Clearing drops what an earlier capture left in the shared list.
LogCapture::LogCapture() : m_previous(qInstallMessageHandler(handler)) { clear(); }

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

const QStringList &LogCapture::lines() const { return captured; }

// Matches a whole line; anyContains finds parts and ignores the type.
bool LogCapture::has(QtMsgType type, const QString &text) const
{
    QMutexLocker lock(&mutex);
    return captured.contains(prefix(type) + text);
}

bool LogCapture::anyContains(const QString &text) const
{
    QMutexLocker lock(&mutex);
    for (const QString &line : captured) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace velmora::test
