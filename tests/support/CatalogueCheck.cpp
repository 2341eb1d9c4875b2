/*
 * Refreshes a copy of the catalogue with lupdate, then scans the copy's XML for translations
 * marked unfinished, so the caller's catalogue stays as it is. A failure comes back as a bracketed
 * entry in the same list, and an empty list therefore means that the check ran and found nothing.
 */
#include "CatalogueCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace velmora::test {

namespace {

// "context: source" of every message still waiting for its translation.
QStringList unfinishedTexts(const QString &catalogue)
{
    QFile file(catalogue);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable catalogue>")};
    QStringList unfinished;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A catalogue puts the context's name before its messages and the source before its
        // translation, so the last values read belong to the translation met next.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")
                 && xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished"))
            unfinished << context + QStringLiteral(": ") + source;
    }
    // A parse error also ends the loop above; without this entry a cut-off file could pass as
    // complete.
    if (xml.hasError())
        unfinished << QStringLiteral("<malformed catalogue: %1>").arg(xml.errorString());
    return unfinished;
}

} // namespace

QStringList untranslatedTexts(const QString &catalogue, const QString &lupdate, const QString &sourceDir)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {QStringLiteral("<no temporary folder>")};
    const QString copy = dir.filePath(QFileInfo(catalogue).fileName());
    if (!QFile::copy(catalogue, copy))
        return {QStringLiteral("<cannot copy the catalogue>")};
    // The copy takes over the permissions of the original, and lupdate has to write to it even
    // when that one is read-only.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    QProcess process;
    process.start(lupdate, {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                            QStringLiteral("-no-obsolete"), sourceDir, QStringLiteral("-ts"), copy});
    // The wait also fails when lupdate could not be started, or is still running after 60 seconds.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {QStringLiteral("<lupdate failed: %1>").arg(QString::fromLocal8Bit(process.readAllStandardError()))};
    return unfinishedTexts(copy);
}

} // namespace velmora::test
