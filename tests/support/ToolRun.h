#pragma once
// Runs a command-line tool (sqlite3, sqlcipher, openssl...) to its end, with a script on
// its input, and collects what it printed: for tests that check files with outside tools.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora::test {

struct ToolRun {
    int exitCode = -1;  // -1 when the tool is not installed, did not end in time or crashed
    QString out;
    QString err;
};

// Waits at most timeoutMs for tool (looked up in PATH) to end; killed after that.
ToolRun runTool(const QString &tool, const QStringList &arguments, const QByteArray &input, int timeoutMs = 30000);

} // namespace velmora::test
