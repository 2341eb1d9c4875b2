/*
 * Turns text into a square grid of dark and light modules with libqrencode, keeps the grid, and
 * paints it on request.
 */
#include "QQREncode.h"

#include <QColor>

#include <qrencode.h>

#include <memory>

bool QQREncode::encode(const QString &text, bool caseSensitive)
{
    // Cleared first, so a failed encode leaves no earlier code to draw.
    m_width = 0;
    m_dark.clear();
    const QByteArray utf8 = text.toUtf8();
    // Version 0: the smallest version that holds the text.
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, caseSensitive ? 1 : 0), &QRcode_free);
    if (!code)
        return false;
    m_width = code->width;
    m_dark.resize(m_width * m_width);
    // Bit 0 of each module byte tells dark from light.
    for (int i = 0; i < m_dark.size(); ++i)
        m_dark[i] = (code->data[i] & 1) != 0;
    return true;
}

QImage QQREncode::toQImage(int size) const
{
    if (m_width == 0)
        return QImage();
    // The quiet zone lies on both sides: a code of 21 modules gives 21 + 2 * 4 = 29.
    const int side = m_width + 2 * kQuietZone;
    QImage modules(side, side, QImage::Format_Grayscale8);
    modules.fill(Qt::white);
    for (int y = 0; y < m_width; ++y) {
        uchar *line = modules.scanLine(y + kQuietZone);
        for (int x = 0; x < m_width; ++x) {
            if (m_dark[y * m_width + x])
                line[x + kQuietZone] = 0;
        }
    }
    if (size <= 0)
        return modules;
    // Fast transformation repeats pixels instead of blending them, so the edges stay pure black
    // and white.
    return modules.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
