#pragma once
// Encodes a text as a QR code (error correction level M) and draws it as an image: black
// modules on white with the standard quiet zone of four modules. A value object for one
// thread at a time; failure is reported by encode() returning false and toQImage() giving
// a null image.

#include <QImage>
#include <QString>
#include <QVector>

class QQREncode {
public:
    // Encodes the UTF-8 bytes of text; caseSensitive keeps lower-case letters out of the
    // alphanumeric mode. False when the text does not fit a QR code.
    bool encode(const QString &text, bool caseSensitive);

    // Modules per side of the last encoded code (0 before a successful encode).
    int width() const { return m_width; }

    // The code drawn into a square image of side size pixels; size 0 draws one pixel per
    // module. A null image before a successful encode.
    QImage toQImage(int size) const;

    static constexpr int kQuietZone = 4;

private:
    int m_width = 0;
    QVector<bool> m_dark; // row by row
};
