// A stand-in for the workbench program in tests of velmora's proxy. It records, as one JSON
// object per line in <argument 1>/scripted-workbench.jsonl:
//   {"pid": p, "event": "start", "args": [the arguments after the program]}
//   {"pid": p, "event": "line", "text": one line of standard input}
//   {"pid": p, "event": "end"}                  standard input ended
// and quits at the end of its input (exit code 0).
// The first command (argument 2) and every line are read as commands; an "open" command
// whose "data"."name" is a JSON object is a cue (ScriptedWorkbenchCue.h):
//   {"requests": [data, ...], "mode": "each" | "together" | "split", "ignoreEnd": bool,
//    "exit": bool}
// Each request goes to standard output as {"request": "auth", "sequence": n, "data": data},
// n counting from 0: "each" one write per request, "together" all in one write, "split"
// all in two writes, cut inside the first request, the rest when the next line arrives. ignoreEnd: after the end of input it keeps running until it is killed; exit: it
// records {"event": "exit"} and quits at once (exit code 0).

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

QString g_recordPath;
int g_sequence = 0;
bool g_ignoreEnd = false;
QByteArray g_pending; // the second halves of a split write

void record(QJsonObject event)
{
    event.insert(QStringLiteral("pid"), qint64(::getpid()));
    QFile file(g_recordPath);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

void writeOut(const QByteArray &bytes)
{
    if (!bytes.isEmpty() && ::write(1, bytes.constData(), size_t(bytes.size())) < 0)
        std::_Exit(3);
}

void runCue(const QJsonObject &cue)
{
    const QString mode = cue.value(QStringLiteral("mode")).toString();
    g_ignoreEnd = g_ignoreEnd || cue.value(QStringLiteral("ignoreEnd")).toBool();
    QByteArray together;
    for (const QJsonValue &data : cue.value(QStringLiteral("requests")).toArray()) {
        const QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("request"), QStringLiteral("auth")},
                                                             {QStringLiteral("sequence"), g_sequence++},
                                                             {QStringLiteral("data"), data}})
                                       .toJson(QJsonDocument::Compact);
        if (mode == QLatin1String("each"))
            writeOut(request);
        else
            together += request;
    }
    if (mode == QLatin1String("split")) {
        // Cut inside the first request: its first half now, everything else later.
        const int cut = int(together.indexOf('}')) / 2;
        writeOut(together.left(cut));
        g_pending += together.mid(cut);
    } else {
        writeOut(together);
    }
    if (cue.value(QStringLiteral("exit")).toBool()) {
        record({{QStringLiteral("event"), QStringLiteral("exit")}});
        std::exit(0);
    }
}

void handleCommand(const QByteArray &line)
{
    const QJsonObject command = QJsonDocument::fromJson(line).object();
    if (command.value(QStringLiteral("command")).toString() != QLatin1String("open"))
        return;
    const QByteArray name =
        command.value(QStringLiteral("data")).toObject().value(QStringLiteral("name")).toString().toUtf8();
    const QJsonDocument cue = QJsonDocument::fromJson(name);
    if (cue.isObject())
        runCue(cue.object());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return -1;
    g_recordPath = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/scripted-workbench.jsonl");
    QJsonArray args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    record({{QStringLiteral("event"), QStringLiteral("start")}, {QStringLiteral("args"), args}});
    handleCommand(QByteArray(argv[2]));

    std::string line;
    while (std::getline(std::cin, line)) {
        record({{QStringLiteral("event"), QStringLiteral("line")},
                {QStringLiteral("text"), QString::fromStdString(line)}});
        writeOut(g_pending);
        g_pending.clear();
        handleCommand(QByteArray::fromStdString(line));
    }
    record({{QStringLiteral("event"), QStringLiteral("end")}});
    while (g_ignoreEnd)
        ::pause();
    return 0;
}
