/*
 * Loads two catalogues at construction, installs those that loaded and takes both off the
 * application again at destruction.
 */
#include "app/AppTranslations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>

namespace velmora {

AppTranslations::AppTranslations(const QLocale &language, const QString &programCatalogue)
{
    const QString qtFolder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // Qt joins prefix and locale to the file name and falls back to shorter ones: for de_DE it
    // tries qtbase_de_DE before qtbase_de.
    m_qtLoaded = m_qt.load(language, QStringLiteral("qtbase"), QStringLiteral("_"), qtFolder);
    if (!m_qtLoaded)
        qWarning() << "No Qt translation for" << language.name() << "in" << qtFolder;
    m_programLoaded = m_program.load(programCatalogue);
    if (!m_programLoaded)
        qWarning() << "No program translation" << programCatalogue;
    // The translator installed last is asked first.
    if (m_qtLoaded)
        QCoreApplication::installTranslator(&m_qt);
    if (m_programLoaded)
        QCoreApplication::installTranslator(&m_program);
}

AppTranslations::~AppTranslations()
{
    // For a translator that was not installed this just returns false, so the flags need no check.
    QCoreApplication::removeTranslator(&m_program);
    QCoreApplication::removeTranslator(&m_qt);
}

} // namespace velmora
