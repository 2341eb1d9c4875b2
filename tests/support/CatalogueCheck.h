#pragma once
// Checks a translation catalogue against the sources: lupdate runs over the source folder
// into a copy of the catalogue, and every message still waiting for its translation is
// named.

#include <QString>
#include <QStringList>

namespace velmora::test {

// "context: source" of every text of sourceDir without a translation in catalogue, or one
// line saying why the check could not run.
QStringList untranslatedTexts(const QString &catalogue, const QString &lupdate, const QString &sourceDir);

} // namespace velmora::test
