#pragma once
// The test side of the scripted workbench stand-in (ScriptedWorkbench.cpp): where the
// program is, the cue that makes it write authorisation requests, and what it recorded.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora::test {

QString scriptedWorkbenchProgram();
// The text to give as the app name of an "open": the child then writes the requests (their
// "data" objects) in the mode "each", "together" or "split"; ignoreEnd keeps it running
// after the end of its input; exit makes it quit at once after writing them.
QString scriptedCue(const QJsonArray &requests, const QString &mode = QStringLiteral("each"), bool ignoreEnd = false,
                    bool exit = false);
// The recorded events of every child started with logDir, in order.
QList<QJsonObject> scriptedRecords(const QString &logDir);
// The events of one kind ("start", "line", "end", "exit"), in order.
QList<QJsonObject> scriptedEvents(const QString &logDir, const QString &event);

} // namespace velmora::test
