#pragma once
// Standard input read line by line in the event loop of the thread that makes it, for the
// test bed's programs that take JSON-line commands: each complete line goes to onLine
// (without its newline), and the end of input calls onEnd once.

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>

namespace velmora::test {

class StdinLines {
public:
    StdinLines(std::function<void(const QByteArray &)> onLine, std::function<void()> onEnd);

private:
    void readSome();

    QSocketNotifier m_notifier;
    std::function<void(const QByteArray &)> m_onLine;
    std::function<void()> m_onEnd;
    QByteArray m_pending;
};

} // namespace velmora::test
