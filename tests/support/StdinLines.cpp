/*
 * Collects input in m_pending and cuts it into lines, whatever pieces the reads bring.
 */
#include "StdinLines.h"

#include <unistd.h>

namespace velmora::test {

StdinLines::StdinLines(std::function<void(const QByteArray &)> onLine, std::function<void()> onEnd)
    : m_notifier(STDIN_FILENO, QSocketNotifier::Read), m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
    QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readSome(); });
}

void StdinLines::readSome()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // Input at its end stays readable, so the notifier would fire again and repeat onEnd.
        m_notifier.setEnabled(false);
        m_onEnd();
        return;
    }
    m_pending.append(buffer, int(n));
    int end = 0;
    // From "ab\ncd", "ab" is delivered and "cd" waits for its newline.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        m_onLine(line);
    }
}

} // namespace velmora::test
