#pragma once
// Collects the Qt log messages written while it lives, from any thread, so tests can check
// the lines that callers and operators rely on. Accessors return copies taken under the
// lock, so reading while other threads still log is safe.

#include <QStringList>
#include <QtGlobal>

namespace velmora::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages as logged.
    QStringList messages() const;
    // The messages as "type|message".
    QStringList lines() const;
    // True when one message contains the text.
    bool contains(const QString &text) const;
    bool anyContains(const QString &text) const { return contains(text); }
    // True when a message of that type equals the text.
    bool has(QtMsgType type, const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace velmora::test
