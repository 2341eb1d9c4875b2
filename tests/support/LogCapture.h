#pragma once
// Collects the Qt log messages written while it lives, from any thread, so tests can check
// the lines that callers and operators rely on. Accessors return copies taken under the
// lock, so reading while other threads still log is safe. Only one capture may live at a
// time; it starts empty. When the running test has failed by the time the capture goes,
// it writes what it caught to stderr, so a failure's cause can be read from its output.

#include <QStringList>
#include <QVector>
#include <QtGlobal>

namespace velmora::test {

class LogCapture {
public:
    struct Entry {
        QtMsgType type;
        QString category; // "default" for plain qDebug and friends
        QString message;
        Qt::HANDLE threadId = nullptr; // of the thread that logged it
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages as logged.
    QStringList messages() const;
    QVector<Entry> entries() const;
    // The messages as "type|message".
    QStringList lines() const;
    // True when one message contains the text.
    bool contains(const QString &text) const;
    // True when one message of the category ("default" for plain qDebug and friends)
    // contains the text.
    bool contains(const QString &text, const QString &category) const;
    bool anyContains(const QString &text) const { return contains(text); }
    // How many messages contain the text.
    int count(const QString &text) const;
    // True when a message of that type equals the text.
    bool has(QtMsgType type, const QString &text) const;
    void clear();
    // True while no other handler has been installed over this capture's.
    bool isCurrent() const;

    // Lets the lines of the sensitive category through, which the product keeps off, so
    // that tests can see what went there instead of the plain log.
    static void showSensitiveCategory();

private:
    QtMessageHandler m_previous;
};

} // namespace velmora::test
