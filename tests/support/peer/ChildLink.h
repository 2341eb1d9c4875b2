#pragma once
// A child process that speaks JSON lines, started by a test: commands go to its standard
// input, one compact object a line, and each line of its standard output is an event
// (a line that is no JSON object becomes {"event":"line","text":...}). Its standard error
// goes to the test's. It runs in a private HOME, XDG tree and TMPDIR of its own below the
// test's temporary folder, and it never outlives the test: the destructor closes its input
// and waits a bounded time for it to end, then kills it, and the kernel kills it should
// the test's main thread end first.

#include "JsonLink.h"
#include "ParentBoundProcess.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace velmora::test {

class ChildLink : public JsonLink {
public:
    // name names its folder below the test's temporary folder. The variables of overrides
    // replace those of the private tree (to run the child in a tree of the test's choice).
    ChildLink(const QString &program, const QStringList &arguments, const QString &name,
              const QProcessEnvironment &overrides = QProcessEnvironment());
    ~ChildLink() override;

    ChildLink(const ChildLink &) = delete;
    ChildLink &operator=(const ChildLink &) = delete;

    void command(const QJsonObject &command) override;
    // Writes raw bytes, for tests of bad input.
    void write(const QByteArray &bytes);

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    // The child's private tree (HOME, XDG folders, TMPDIR), and its HOME.
    QString root() const { return m_root; }
    QString home() const { return m_root + QStringLiteral("/home"); }
    // Closes its input and waits until it ended, at most timeoutMs; its exit code, or -1
    // when it had to be killed or crashed.
    int finish(int timeoutMs = kWaitBoundMs);

protected:
    void poll() override;

private:
    QString m_root;
    ParentBoundProcess m_process;
    QByteArray m_pending;
};

} // namespace velmora::test
