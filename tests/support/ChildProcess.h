#pragma once
// A probe program started as a child, with its output collected line by line.

#include "GroupLeaderProcess.h"

#include <QStringList>

namespace velmora::test {

class ChildProcess {
public:
    explicit ChildProcess(const QString &program, const QStringList &args = {});
    ~ChildProcess();

    QProcess &process() { return m_process; }
    // Everything the child printed so far.
    QByteArray output();
    // Waits until the output holds the text; false after timeoutMs.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 10000);
    qint64 pid() const { return m_process.processId(); }

private:
    GroupLeaderProcess m_process;
    QByteArray m_output;
};

// Not running: no such process, or one that ended and waits for its parent to reap it
// (a grandchild whose parent ended waits so for ever where the first process reaps nothing).
bool processGone(qint64 pid);

} // namespace velmora::test
