/*
 * Builds the text of a desktop entry and creates or deletes the file that holds it. The setting
 * goes through setAutostart, which takes the path from the cached folder and name and, on
 * creation, has writeEntry store the text that autostartEntry builds. The file's existence is the
 * only state: isAutostartEnabled looks for it and does not read its content.
 */
#include "Autostart.h"

#include "AppDirectories.h"
#include "AppSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmora {

namespace {

// A value of a desktop entry key: backslash and control characters escaped.
QString escapeDesktopValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

// One quoted argument of an Exec line: inside the quotes '"', '`', '$' and '\' take a
// backslash, and '%' is doubled so that it is not read as a field code.
QString quoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // This is the first of two layers of escaping. A backslash in a path is doubled here and
        // each of the two is doubled again by escapeDesktopValue, so the file holds four; a dollar
        // sign ends up behind two backslashes.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// QSaveFile writes to a temporary file and renames it to the path on commit, so a failure leaves
// no half-written entry. commit() also returns false after an earlier write error, which is why
// the result of write() is not looked at.
bool writeEntry(const QString &path, const QString &executable)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(autostartEntry(executable));
    return file.commit();
}

} // namespace

QByteArray autostartEntry(const QString &executable)
{
    const QString name = QCoreApplication::translate("QObject", "velmora");
    // A reader undoes the value escapes first and the quoting second, so the quoting has to be
    // applied first here.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nExec=")
                         + escapeDesktopValue(quoteExecArgument(executable))
                         + QStringLiteral("\nName=") + escapeDesktopValue(name)
                         + QLatin1Char('\n');
    return text.toUtf8();
}

QString autostartFolder()
{
    static const QString folder = [] {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
    }();
    return folder;
}

QString autostartFileName()
{
    static const QString name = QStringLiteral("velmora.desktop");
    return name;
}

QString autostartFilePath()
{
    // Stays empty without a folder, rather than becoming "/velmora.desktop" in the root of the
    // file system.
    static const QString path = autostartFolder().isEmpty()
                                    ? QString()
                                    : autostartFolder() + QLatin1Char('/') + autostartFileName();
    return path;
}

bool setAutostart(bool enable)
{
    const QString path = autostartFilePath();
    if (!enable) {
        if (!QFile::remove(path)) {
            qWarning() << "Fail to remove autostart link" << path;
            return false;
        }
        return true;
    }
    if (QFile::exists(path))
        return true;
    // A fresh profile often has no autostart folder yet; the session reads it once it exists.
    if (autostartFolder().isEmpty() || !makePath(autostartFolder())) {
        qWarning() << "No startup folder found:" << autostartFolder();
        return false;
    }
    const QString executable = QCoreApplication::applicationFilePath();
    if (!writeEntry(path, executable)) {
        qWarning() << "Fail to create autostart link for" << executable;
        return false;
    }
    return true;
}

bool applyAutostartSetting()
{
    return setAutostart(AppSettings::instance()->autorun());
}

bool isAutostartEnabled()
{
    // An empty path, as when there is no configuration folder, counts as not enabled.
    return QFile::exists(autostartFilePath());
}

} // namespace velmora
