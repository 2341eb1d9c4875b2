// The round avatar: size rule, the transparent outside of the ellipse, PNG output written in
// place, and an unreadable input.

#include "LogCapture.h"
#include "business/addressbook/RoundAvatar.h"

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

TEST(RoundAvatar, LargeImagesShrinkTo100SmallOnesKeepTheirShapeOutsideTheEllipseIsClear)
{
    struct Case {
        QSize input;
        QSize output;
    };
    const Case cases[] = {
        {{640, 480}, {100, 100}},
        {{100, 120}, {100, 100}},
        {{100, 100}, {100, 100}},
        {{50, 30}, {50, 30}},
    };
    QTemporaryDir dir;
    const QColor colour(200, 40, 10);
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("avatar-%1x%2").arg(c.input.width()).arg(c.input.height()));
        QImage input(c.input, QImage::Format_RGB32);
        input.fill(colour);
        ASSERT_TRUE(input.save(path, "BMP")); // read by content: no extension

        // In place, as a downloaded file is made round.
        ASSERT_TRUE(roundAvatar(path, path));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "png");
        const QImage out = reader.read();
        ASSERT_EQ(out.size(), c.output) << c.input.width();
        const int w = out.width();
        const int h = out.height();
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(alphaAt(out, corner.x(), corner.y()), 0) << c.input.width();
        // Inside the ellipse that fills the image: the input's pixels, opaque.
        for (const QPoint inside : {QPoint(w / 2, h / 2), QPoint(w / 2, 2), QPoint(3, h / 2), QPoint(w - 4, h / 2)})
            EXPECT_EQ(alphaAt(out, inside.x(), inside.y()), 255) << c.input.width() << " " << inside.x();
        const QColor centre = out.pixelColor(w / 2, h / 2);
        EXPECT_NEAR(centre.red(), colour.red(), 1);
        EXPECT_NEAR(centre.green(), colour.green(), 1);
        EXPECT_NEAR(centre.blue(), colour.blue(), 1);
    }
}

TEST(RoundAvatar, AnUnreadableInputFailsAndLeavesNoOutput)
{
    QTemporaryDir dir;
    test::LogCapture logs;
    const QString out = dir.filePath("out");
    EXPECT_FALSE(roundAvatar(dir.filePath("missing"), out));
    EXPECT_TRUE(logs.has(QtWarningMsg, "Fail to read avatar \"" + dir.filePath("missing") + "\""));
    EXPECT_FALSE(QFile::exists(out));
}

} // namespace
} // namespace velmora
