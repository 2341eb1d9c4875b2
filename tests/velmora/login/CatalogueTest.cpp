// The zh-CN catalogue against the sources: every translatable text of the program has its
// translation in the catalogue, so a text added without one fails here, named.

#include "CatalogueCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogueTest, EveryTextOfTheSourcesIsTranslated)
{
    const QStringList missing = velmora::test::untranslatedTexts(
        QStringLiteral(VM_CATALOGUE), QStringLiteral(VM_LUPDATE), QStringLiteral(VM_SOURCE_DIR));
    EXPECT_TRUE(missing.isEmpty()) << "untranslated (run the velmora_lupdate target and translate them):\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

} // namespace
