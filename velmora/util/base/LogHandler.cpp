/*
 * Turns Qt messages into lines of a rotating log file. onMessage cuts handed-over URLs out,
 * messageHandler formats the line, then writes and counts it under the mutex, and the earlier
 * handler gets the same cut text. install() must come first; after uninstall(), forgetInstall() is
 * needed before the next install(). removeOutdatedLogs works apart from this state, on file names
 * and modification times alone.
 */
#include "LogHandler.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

// A non-empty logDir marks that install() has run and outlasts uninstall(); installed tells
// whether the handler is in place now. written counts since the last rotation, not since the
// process started.
struct LogHandler::State {
    QMutex mutex;
    QString logDir;
    std::FILE *file = nullptr;
    QString filePath;
    QtMessageHandler previous = nullptr;
    qint32 written = 0;
    bool installed = false;
};

namespace {

// Qt applies the rules of the environment variable QT_LOGGING_RULES after these, so a single run
// can still switch a category on.
const char kFilterRules[] =
    "velmora.sensitive.debug=false\n"
    "velmora.sensitive.info=false\n"
    "velmora.sensitive.warning=false\n"
    "velmora.sensitive.critical=false\n"
    "js.debug=false\n"
    "js.info=true\n"
    "js.warning=true\n"
    "js.critical=true\n";

QChar typeLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QLatin1Char('D');
    case QtWarningMsg: return QLatin1Char('W');
    case QtCriticalMsg: return QLatin1Char('C');
    case QtFatalMsg: return QLatin1Char('F');
    case QtInfoMsg: return QLatin1Char('I');
    }
    // Reached only by a value outside the enumeration.
    return QLatin1Char('O');
}

QString timeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// The kernel's id of the calling thread: the number gdb and ps show.
QString threadText()
{
    // Written in base 16: thread 4660 appears as 1234, so convert it before comparing with a tool
    // that prints decimal ids.
    return QString::number(static_cast<qulonglong>(::syscall(SYS_gettid)), 16);
}

// Qt's desktop services name in plain text what they could not hand over: a received file's
// whole path, a link. The program itself logs such URLs only in the sensitive category, which
// stays out of the log a person uploads, so they are cut out of these lines of Qt's too.
QString withoutHandedUrl(const QString &message)
{
    // Anchored at both ends, so only a whole line of this shape is cut: "Launch failed (...)"
    // becomes "Launch failed [url withheld]". The option lets the dot match a line break inside a
    // file name too.
    static const QRegularExpression handedUrl(QStringLiteral(
        "^(Unable to detect a launcher for|Unable to detect a web browser to launch|Launch failed) (?:'.*'|\\(.*\\))$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = handedUrl.match(message);
    return match.hasMatch() ? match.captured(1) + QStringLiteral(" [url withheld]") : message;
}

void writeBytes(std::FILE *file, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    // Flushing each line keeps it when the process dies right after, as it does on a fatal
    // message.
    std::fflush(file);
}

} // namespace

LogHandler::State &LogHandler::state()
{
    static State s;
    return s;
}

QString LogHandler::formatLine(QtMsgType type, const char *file, int line, const QString &message)
{
    QString text;
    text.reserve(128);
    text += QLatin1Char('[') + typeLetter(type) + QStringLiteral("][") + timeText() + QStringLiteral("][")
        + QString::fromUtf8(file ? file : "") + QLatin1Char(':') + QString::number(line)
        + QStringLiteral("][") + threadText() + QStringLiteral("] ") + message + QStringLiteral("\r\n");
    return text;
}

// The caller holds the mutex. The new file is opened before the old one is closed, so on failure
// the state is unchanged and the caller can still write to the old file. The folder is not created
// here.
bool LogHandler::openLogFile(State &s)
{
    const QString path = s.logDir + QLatin1Char('/')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz"))
        + QStringLiteral(".log");
    // A log holds what the person did: readable by its owner alone, whatever the umask of
    // the process that writes it (velmora, or workbench started on its own).
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Once this succeeds the stream owns the descriptor, and fclose() closes both.
    std::FILE *file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        return false;
    }
    if (s.file)
        std::fclose(s.file);
    s.file = file;
    s.filePath = path;
    return true;
}

bool LogHandler::install(const QString &logDir, const QString &name)
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // Tests logDir, not installed, so a call after uninstall() is refused as well.
        if (!s.logDir.isEmpty())
            return false;
        QLoggingCategory::setFilterRules(QString::fromLatin1(kFilterRules));
        s.logDir = logDir;
        s.installed = true;
        // A failure does not stop the install: messages still reach the earlier handler, and the
        // next rotation tries to open a file again.
        openLogFile(s);
    }
    // Installed only after the mutex is released. The messages below already pass through
    // onMessage, which locks it, and the mutex is not recursive.
    s.previous = qInstallMessageHandler(&LogHandler::onMessage);

    if (name.isEmpty())
        qDebug().noquote() << "========================== VM Log ==========================";
    else
        qDebug().noquote() << QStringLiteral("========================== VM(%1) Log ==========================").arg(name);
    qDebug() << "Log dir:" << logDir;
    return true;
}

void LogHandler::uninstall()
{
    // The handler goes before the file does. A thread already inside messageHandler either
    // finishes its line first or finds no file and writes nothing.
    qInstallMessageHandler(nullptr);
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file)
        std::fclose(s.file);
    s.file = nullptr;
    s.filePath.clear();
    s.installed = false;
}

void LogHandler::forgetInstall()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed)
        return;
    // Clearing the folder is what lets install() run again.
    s.logDir.clear();
    s.previous = nullptr;
    s.written = 0;
}

QString LogHandler::currentFilePath()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return s.filePath;
}

void LogHandler::onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString shown = withoutHandedUrl(message);
    messageHandler(type, context, shown);
    // The mutex is free again by now, so a slow earlier handler does not hold up the file lines of
    // other threads.
    if (QtMessageHandler previous = state().previous)
        previous(type, context, shown);
}

void LogHandler::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatted before locking, to keep the time under the mutex short.
    const QString line = formatLine(type, context.file, context.line, message);
    const QByteArray bytes = line.toUtf8();

    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file)
        writeBytes(s.file, bytes);
    // Counted even while no file is open, so after a failed opening another attempt follows
    // kRotateCount characters later. The check comes after the write, so the line that crosses the
    // limit stays whole in the old file.
    s.written += line.size();
    if (s.written < kRotateCount)
        return;

    // The count, not the size on disk, decides: no file-system call per line.
    s.written = 0;
    if (openLogFile(s))
        return;
    if (s.file) {
        // Written straight to the old file: a qWarning() here would enter this handler again while
        // the mutex is held.
        const QString warning = formatLine(QtWarningMsg, __FILE__, __LINE__,
                                           QStringLiteral("Fail to open new log file, stop logging"));
        writeBytes(s.file, warning.toUtf8());
        std::fclose(s.file);
        s.file = nullptr;
        s.filePath.clear();
    }
}

void removeOutdatedLogs(const QString &logDir, const QDateTime &now)
{
    static const QRegularExpression bare(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2})\\.log$"));
    // The form openLogFile() gives its names; the milliseconds are matched but not captured, so
    // both forms yield the same stamp text.
    static const QRegularExpression withMs(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2})-\\d{3}\\.log$"));

    const QFileInfoList entries = QDir(logDir).entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        QRegularExpressionMatch match = bare.match(entry.fileName());
        if (!match.hasMatch())
            match = withMs.match(entry.fileName());
        if (!match.hasMatch())
            continue;
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        // Whole calendar days count, not hours: a file named late on the 1st is 7 days old from
        // midnight on the 8th. A name with an impossible date, such as month 13, gets age 0 and is
        // kept.
        const qint64 age = stamp.isValid() ? stamp.date().daysTo(now.date()) : 0;
        if (age < LogHandler::kKeepDays)
            continue;

        const QDateTime modified = entry.lastModified();
        qDebug() << "Outdated log" << entry.filePath() << "modified at" << modified.toString(Qt::ISODate);
        // A file with an old name that was written to recently is kept. When the modification time
        // cannot be read, the name alone decides.
        if (modified.isValid() && modified.date().daysTo(now.date()) < LogHandler::kKeepDays)
            continue;
        qDebug() << "Remove outdated log:" << entry.filePath();
        QFile::remove(entry.filePath());
    }
}

} // namespace velmora
