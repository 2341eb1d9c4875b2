/*
 * Grabs the whole screen through Qt and counts orange pixels on a grid of every second column and
 * row, so a count is about a quarter of the area.
 */
#include "DisplayPixels.h"

#include <QColor>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace velmora::test {

QImage displayImage()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

int loginOrangeOutside(const QImage &image, const QRect &outside)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            // The default QRect contains no point, so nothing is skipped then.
            if (outside.contains(x, y))
                continue;
            // Greys have hue -1 in Qt and fail the lower bound.
            const QColor colour = image.pixelColor(x, y).toHsv();
            count += colour.hsvHue() >= 15 && colour.hsvHue() <= 40 && colour.hsvSaturation() > 128
                     && colour.value() > 150;
        }
    }
    return count;
}

} // namespace velmora::test
