#pragma once
// Collects the Qt log messages written while it lives ("type|message" per line).

#include <QStringList>
#include <QtGlobal>

namespace velmora::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const;
    // True when a message of that type equals text.
    bool has(QtMsgType type, const QString &text) const;
    bool anyContains(const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace velmora::test
