/*
 * Writes cues for the scripted child and reads back its log, one JSON object per line.
 * scriptedEvents() filters what scriptedRecords() parses, and the file is read afresh on each
 * call, so a test can poll while the child runs.
 */
#include "ScriptedWorkbenchCue.h"

#include <QFile>
#include <QJsonDocument>

namespace velmora::test {

QString scriptedWorkbenchProgram()
{
    return QStringLiteral(SCRIPTED_WORKBENCH);
}

QString scriptedCue(const QJsonArray &requests, const QString &mode, bool ignoreEnd, bool exit)
{
    const QJsonObject cue{{"requests", requests}, {"mode", mode}, {"ignoreEnd", ignoreEnd}, {"exit", exit}};
    return QString::fromUtf8(QJsonDocument(cue).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> scriptedRecords(const QString &logDir)
{
    QList<QJsonObject> records;
    QFile file(logDir + QStringLiteral("/scripted-workbench.jsonl"));
    // No file yet, as before the child's first record, gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Each record ends in a line break, so the last piece of the split is empty.
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

QList<QJsonObject> scriptedEvents(const QString &logDir, const QString &event)
{
    QList<QJsonObject> found;
    for (const QJsonObject &record : scriptedRecords(logDir)) {
        if (record.value("event").toString() == event)
            found.append(record);
    }
    return found;
}

} // namespace velmora::test
