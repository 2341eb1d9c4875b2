#pragma once
// The texts of the program in its language: its own catalogue (a resource) and Qt's (the
// file dialogs, standard buttons and the like: "qtbase" from the Qt installation's
// translations folder, Debian's qttranslations5-l10n), installed on the application while
// the object lives; the program's own take precedence over Qt's where both have a text.
//
// Thread: made and destroyed in the GUI thread after the application object and before
// the first screen. A catalogue that does not load is logged and left out: the program
// then shows those texts in English.

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace velmora {

class AppTranslations {
public:
    AppTranslations(const QLocale &language, const QString &programCatalogue);
    ~AppTranslations();
    AppTranslations(const AppTranslations &) = delete;
    AppTranslations &operator=(const AppTranslations &) = delete;

    bool qtLoaded() const { return m_qtLoaded; }
    bool programLoaded() const { return m_programLoaded; }

private:
    QTranslator m_qt;
    QTranslator m_program;
    bool m_qtLoaded = false;
    bool m_programLoaded = false;
};

} // namespace velmora
