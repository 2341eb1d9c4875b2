#include "LogCapture.h"

#include <QMutex>
#include <QVector>

#include <utility>

namespace velmora::test {

namespace {

QMutex g_mutex;
QVector<std::pair<QtMsgType, QString>> g_captured;

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_mutex);
    g_captured.append({type, message});
}

QString typed(QtMsgType type, const QString &message)
{
    return QString::number(int(type)) + QLatin1Char('|') + message;
}

} // namespace

LogCapture::LogCapture()
    : m_previous(qInstallMessageHandler(handler))
{
    clear();
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (const auto &entry : qAsConst(g_captured))
        out << entry.second;
    return out;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (const auto &entry : qAsConst(g_captured))
        out << typed(entry.first, entry.second);
    return out;
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    for (const auto &entry : qAsConst(g_captured)) {
        if (entry.second.contains(text))
            return true;
    }
    return false;
}

bool LogCapture::has(QtMsgType type, const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    for (const auto &entry : qAsConst(g_captured)) {
        if (entry.first == type && entry.second == text)
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_captured.clear();
}

} // namespace velmora::test
