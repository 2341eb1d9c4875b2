/*
 * Installs a Qt message handler that appends each message to one process-wide list, since a
 * handler is a plain function with no object to write to. The constructor swaps the handler in and
 * then empties the list; the destructor puts the previous handler back before it prints anything.
 * The queries take the same mutex as the handler, either directly or through any().
 */
#include "LogCapture.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QVector>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace velmora::test {

namespace {

// Not recursive: code that holds it must not log through Qt, or the handler would wait for its own
// thread.
QMutex g_mutex;
QVector<LogCapture::Entry> g_captured;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    QMutexLocker lock(&g_mutex);
    g_captured.append({type, category, message, QThread::currentThreadId()});
}

QString typed(QtMsgType type, const QString &message)
{
    // The type is written as its enum number, so a warning "x" becomes "1|x".
    return QString::number(int(type)) + QLatin1Char('|') + message;
}

// The predicate runs with g_mutex held, so it must not call a LogCapture accessor.
template <typename Predicate>
bool any(Predicate matches)
{
    QMutexLocker lock(&g_mutex);
    for (const auto &entry : qAsConst(g_captured)) {
        if (matches(entry))
            return true;
    }
    return false;
}

} // namespace

LogCapture::LogCapture()
    : m_previous(qInstallMessageHandler(handler))
{
    // The list outlives each capture, so entries left by an earlier one are dropped here.
    clear();
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    // A failed test shows what was logged meanwhile: the capture kept it off the output.
    if (!::testing::Test::HasFailure())
        return;
    QMutexLocker lock(&g_mutex);
    std::fprintf(stderr, "--- log captured during the failed test ---\n");
    for (const auto &entry : qAsConst(g_captured))
        std::fprintf(stderr, "%s: %s\n", qPrintable(entry.category), qPrintable(entry.message));
    std::fprintf(stderr, "--- end of captured log ---\n");
}

bool LogCapture::isCurrent() const
{
    // Qt tells the current handler only in return for installing one, so a foreign handler is
    // swapped out briefly and put back.
    const QtMessageHandler current = qInstallMessageHandler(handler);
    if (current != handler)
        qInstallMessageHandler(current);
    return current == handler;
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (const auto &entry : qAsConst(g_captured))
        out << entry.message;
    return out;
}

QVector<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&g_mutex);
    return g_captured;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (const auto &entry : qAsConst(g_captured))
        out << typed(entry.type, entry.message);
    return out;
}

bool LogCapture::contains(const QString &text) const
{
    return any([&](const Entry &entry) { return entry.message.contains(text); });
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    // Counts messages, not occurrences: a text found twice in one message adds one.
    return int(std::count_if(g_captured.cbegin(), g_captured.cend(),
                             [&](const Entry &entry) { return entry.message.contains(text); }));
}

bool LogCapture::contains(const QString &text, const QString &category) const
{
    return any([&](const Entry &entry) { return entry.category == category && entry.message.contains(text); });
}

bool LogCapture::has(QtMsgType type, const QString &text) const
{
    return any([&](const Entry &entry) { return entry.type == type && entry.message == text; });
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_captured.clear();
}

void LogCapture::showSensitiveCategory()
{
    // The rules are process-wide, replace those of an earlier setFilterRules call and stay in
    // force after the capture ends.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
}

} // namespace velmora::test
