#pragma once
// Collects the log messages written while it lives, so tests can check the lines that
// callers and operators rely on.

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velmora::test {

class LogCapture {
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handler)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &messages() const { return m_messages; }

    // True when one captured message contains the text.
    bool contains(const QString &text) const
    {
        for (const QString &message : m_messages) {
            if (message.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_current)
            s_current->m_messages << message;
    }

    inline static LogCapture *s_current = nullptr;
    QtMessageHandler m_previous;
    QStringList m_messages;
};

} // namespace velmora::test
