#pragma once
// Reads QR codes back from images with zbar, apart from the encoder under test.

#include <QImage>
#include <QString>
#include <QStringList>

namespace velmora::test {

// The texts of every QR code zbar finds in the image, as UTF-8; empty when none.
QStringList readQrCodes(const QImage &image);
// The same for an image file.
QStringList readQrCodes(const QString &imagePath);

} // namespace velmora::test
