/*
 * Sets environment variables that Qt, Mesa and fontconfig read as they start, so a later call has
 * no effect on a running application. The platform is forced to xcb only when the display reports
 * ok; otherwise QT_QPA_PLATFORM keeps its value, while the OpenGL and font settings apply either
 * way.
 */
#include "ScreenshotSetup.h"

#include "XvfbServer.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace velmora::test {

namespace {

void aliasProductFont(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray aliases;
    for (const char *family : {"Microsoft YaHei", "微软雅黑"}) {
        aliases += QByteArray("  <alias binding=\"same\"><family>") + family
                   + "</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n";
    }
    file.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
               "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
               + aliases + "</fontconfig>\n");
    // Closed first, so that the text is on disk before the variable points at it.
    file.close();
    ::setenv("FONTCONFIG_FILE", QFile::encodeName(path).constData(), 1);
}

} // namespace

void prepareScreenshots(const XvfbServer &display, const QString &folder)
{
    if (display.ok())
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("QT_QUICK_BACKEND");
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    aliasProductFont(folder);
}

} // namespace velmora::test
