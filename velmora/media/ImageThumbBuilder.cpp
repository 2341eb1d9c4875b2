/*
 * Makes a thumbnail file either by copying the source or by decoding it at a reduced size and
 * saving it again. build() inspects the image, works out the thumbnail size and picks one of the
 * two helpers, then reports the outcome through the callback.
 */
#include "ImageThumbBuilder.h"

#include "ThumbnailSize.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRect>

#include <algorithm>

namespace velmora {

namespace {

// Larger files are re-encoded even when their dimensions already fit.
constexpr qint64 kCopyLimit = 0x46000;
constexpr int kClipSide = 360;

bool copyThumb(const QString &source, const QString &target)
{
    if (copyOwnerOnly(source, target))
        return true;
    logWithPersonalPath(QtWarningMsg, "Fail to save thumb", PersonalPath(target));
    return false;
}

bool scaleThumb(QImageReader &reader, const QSize &thumbSize, bool isGif, const QString &target)
{
    reader.setScaledSize(thumbSize);
    // The clip is in scaled coordinates and keeps the top left part: a thumbnail size of 200x900
    // would be cut to 200x360.
    reader.setScaledClipRect(QRect(0, 0, std::min(thumbSize.width(), kClipSide),
                                   std::min(thumbSize.height(), kClipSide)));
    // Asked before read(), because a reader can report an empty format once its image has been
    // read. The array must also outlive the save, which uses its characters.
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull()) {
        qWarning() << "Fail to read image:" << reader.errorString();
        return false;
    }
    qDebug().nospace() << "Thumb size: " << image.width() << "x" << image.height() << ", "
                      << image.sizeInBytes() / 1000 << "K";
    const char *targetFormat = isGif ? "jpg" : format.constData();
    if (!writeOwnerOnly(target, [&](QIODevice &file) { return image.save(&file, targetFormat); })) {
        logWithPersonalPath(QtWarningMsg, "Fail to save thumb", PersonalPath(target));
        return false;
    }
    return true;
}

} // namespace

void ImageThumbBuilder::build(const QString &source, const QString &target, ThumbCallback callback)
{
    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        logWithPersonalPath(QtWarningMsg, "Fail to read", PersonalPath(source), ":", reader.errorString());
        return reportFailure(callback);
    }
    const bool isGif = reader.format() == "gif";
    const QSize sourceSize = reader.size();
    const QSize thumbSize = thumbnailSize(sourceSize);

    bool scale = !isGif && thumbSize != sourceSize;
    if (!scale) {
        // The limit itself still counts as small: a fitting image of 286,720 bytes is copied, one
        // of 286,721 is encoded again.
        const qint64 fileSize = QFileInfo(source).size();
        qDebug().nospace() << "Image file size: " << fileSize / 1000 << "K";
        scale = fileSize > kCopyLimit;
    }
    const bool saved = scale ? scaleThumb(reader, thumbSize, isGif, target) : copyThumb(source, target);
    if (!saved)
        return reportFailure(callback);
    // Passes the size from thumbnailSize(), without the clip that scaleThumb() applies.
    callback(true, sourceSize, thumbSize);
}

} // namespace velmora
