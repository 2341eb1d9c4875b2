// The program's texts and Qt's own in Chinese: the expected Chinese comes from Debian's
// qtbase catalogue and from the program's.

#include "app/AppTranslations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

const QLocale kChinese(QLocale::Chinese, QLocale::China);

// Looks the text up under Qt's own context; without a matching catalogue translate() gives back
// the English source text.
QString fileDialogText(const char *text)
{
    return QCoreApplication::translate("QFileDialog", text);
}

TEST(AppTranslations, FileDialogsAndTheProgramSpeakChineseWhileInstalled)
{
    {
        // The inner block bounds the life of the translations: the checks after it expect the
        // source texts again.
        const AppTranslations translations(kChinese, QStringLiteral(":/langs/zh-CN.qm"));
        EXPECT_TRUE(translations.qtLoaded());
        EXPECT_TRUE(translations.programLoaded());
        EXPECT_EQ(fileDialogText("Look in:"), QStringLiteral("查找范围："));
        EXPECT_EQ(fileDialogText("File &name:"), QStringLiteral("文件名称(&N)："));
        EXPECT_EQ(QCoreApplication::translate("velmora::GroupModel", "Notice"), QStringLiteral("提示"));
    }
    EXPECT_EQ(fileDialogText("Look in:"), QStringLiteral("Look in:"));
    EXPECT_EQ(QCoreApplication::translate("velmora::GroupModel", "Notice"), QStringLiteral("Notice"));
}

// The two catalogues load independently: the program's path leads nowhere, yet Qt's own texts are
// still found and installed.
TEST(AppTranslations, AMissingProgramCatalogueLeavesQtsTexts)
{
    const AppTranslations translations(kChinese, QStringLiteral(":/langs/none.qm"));
    EXPECT_FALSE(translations.programLoaded());
    EXPECT_TRUE(translations.qtLoaded());
    EXPECT_EQ(fileDialogText("Look in:"), QStringLiteral("查找范围："));
}

} // namespace
} // namespace velmora::test
