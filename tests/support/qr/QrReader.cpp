/*
 * Decodes the QR codes in a picture with zbar. The image becomes tightly packed grey bytes, a
 * scanner limited to QR symbols runs over them, and each symbol found gives one string; the path
 * overload loads the file and takes the same way.
 */
#include "QrReader.h"

#include <QByteArray>

#include <zbar.h>

#include <memory>

namespace velmora::test {

QStringList readQrCodes(const QImage &image)
{
    // zbar's C interface, which its header puts into a namespace for C++.
    using namespace zbar;
    if (image.isNull())
        return {};
    // zbar takes 8-bit grey rows without padding.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    QByteArray pixels;
    pixels.reserve(width * height);
    // QImage pads rows to four bytes, so a 5 pixel wide row occupies 8; copying width bytes per
    // row drops the padding.
    for (int y = 0; y < height; ++y)
        pixels.append(reinterpret_cast<const char *>(grey.constScanLine(y)), width);

    const std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t *)> scanner(
        zbar_image_scanner_create(), &zbar_image_scanner_destroy);
    // The order matters: ZBAR_NONE addresses all symbologies, so this call after the next one
    // would switch QR off again.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    const std::unique_ptr<zbar_image_t, void (*)(zbar_image_t *)> zimage(zbar_image_create(), &zbar_image_destroy);
    zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage.get(), unsigned(width), unsigned(height));
    // Without a cleanup handler zbar does not free the bytes, so pixels has to outlive zimage;
    // being declared earlier, it is destroyed later.
    zbar_image_set_data(zimage.get(), pixels.constData(), unsigned(pixels.size()), nullptr);

    QStringList texts;
    if (zbar_scan_image(scanner.get(), zimage.get()) <= 0)
        return texts;
    for (const zbar_symbol_t *symbol = zbar_image_first_symbol(zimage.get()); symbol;
         symbol = zbar_symbol_next(symbol))
        texts << QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
    return texts;
}

QStringList readQrCodes(const QString &imagePath)
{
    // A file that cannot be loaded gives a null image and so an empty list.
    return readQrCodes(QImage(imagePath));
}

} // namespace velmora::test
