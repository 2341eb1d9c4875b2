/*
 * Holds a LogCapture while armed and filters its entries twice: counts() picks those that are QML
 * warnings, then the expected texts remove the declared ones. pending() does this without side
 * effects, and check() builds on it and clears both the entries and the expectations.
 */
#include "QmlWarningGate.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace velmora::test {

QmlWarningGate::QmlWarningGate(QObject *parent)
    : QObject(parent)
{
}

QmlWarningGate::~QmlWarningGate() = default;

void QmlWarningGate::arm()
{
    if (m_capture && m_capture->isCurrent())
        return;
    // Destroys the old capture before the new one is built; assignment alone would do it the other
    // way round. What the old one had collected is dropped.
    m_capture.reset();
    m_capture = std::make_unique<LogCapture>();
}

void QmlWarningGate::disarm()
{
    m_capture.reset();
}

bool QmlWarningGate::counts(const LogCapture::Entry &entry)
{
    static const QRegularExpression location(QStringLiteral("\\.(qml|js):\\d+"));
    if (entry.type == QtDebugMsg || entry.type == QtInfoMsg)
        return false;
    // A canvas reports a script's bad argument, such as a font family that does not exist,
    // without a location.
    return entry.category == QLatin1String("qml") || entry.message.contains(QLatin1String("qrc:/"))
           || location.match(entry.message).hasMatch() || entry.message.startsWith(QLatin1String("Context2D:"));
}

void QmlWarningGate::expect(const QString &text)
{
    m_expected << text;
}

bool QmlWarningGate::seen(const QString &text) const
{
    return m_capture && m_capture->contains(text);
}

int QmlWarningGate::timesSeen(const QString &text) const
{
    return m_capture ? m_capture->count(text) : 0;
}

QStringList QmlWarningGate::pending() const
{
    QStringList unexpected;
    if (!m_capture)
        return unexpected;
    for (const LogCapture::Entry &entry : m_capture->entries()) {
        if (!counts(entry))
            continue;
        // Matching is by substring, so one expected text covers every message that contains it.
        const bool declared = std::any_of(m_expected.begin(), m_expected.end(),
            [&](const QString &text) { return entry.message.contains(text); });
        if (!declared)
            unexpected << entry.message;
    }
    return unexpected;
}

QStringList QmlWarningGate::check()
{
    QStringList unexpected = pending();
    // An unarmed gate has nothing pending, so without this line a test that forgot arm() would
    // pass.
    if (!m_capture || !m_capture->isCurrent())
        unexpected << QStringLiteral("the warning gate was not armed, or a handler replaced it");
    if (m_capture)
        m_capture->clear();
    m_expected.clear();
    return unexpected;
}

int quickTestExitCode(int failures, const QStringList &unchecked)
{
    for (const QString &warning : unchecked)
        std::fprintf(stderr, "QML warning after the last check: %s\n", qPrintable(warning));
    // Three failures give 3 whatever the warnings; no failures and two warnings give 1.
    return failures ? failures : (unchecked.isEmpty() ? 0 : 1);
}

} // namespace velmora::test
