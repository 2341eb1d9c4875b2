// The zh-CN catalogue against the sources: every translatable text of the program has its
// translation in the catalogue, so a text added without one fails here, named.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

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
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")
                 && xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished"))
            unfinished << context + QStringLiteral(": ") + source;
    }
    if (xml.hasError())
        unfinished << QStringLiteral("<malformed catalogue: %1>").arg(xml.errorString());
    return unfinished;
}

TEST(CatalogueTest, EveryTextOfTheSourcesIsTranslated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("zh-CN.ts"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VM_CATALOGUE), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    QProcess lupdate;
    lupdate.start(QStringLiteral(VM_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("-no-obsolete"), QStringLiteral(VM_SOURCE_DIR), QStringLiteral("-ts"), copy});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    const QStringList missing = unfinishedTexts(copy);
    EXPECT_TRUE(missing.isEmpty()) << "untranslated (run the velmora_lupdate target and translate them):\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

} // namespace
