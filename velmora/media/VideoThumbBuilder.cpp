/*
 * Hands each source to the picker and does the rest in the picker's callback: scale the frame,
 * save it to the target, report. A failed step ends the work with reportFailure.
 */
#include "VideoThumbBuilder.h"

#include "ThumbnailSize.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"
#include "VideoFramePicker.h"

#include <QDebug>
#include <QImage>

namespace velmora {

namespace {

// Saves the thumbnail of one picked frame; false after a logged failure.
bool saveFrameThumb(const QImage &frame, const QString &target)
{
    // A 1920 x 1080 frame gives 360 x 194, since 36000 / 1920 is cut to 18. That is not quite the
    // frame's shape, so the scaling must ignore the aspect ratio to hit the exact size.
    const QSize thumbSize = thumbnailSize(frame.size());
    const QImage thumb = thumbSize == frame.size()
        ? frame
        : frame.scaled(thumbSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Also catches a null frame, whose 0 x 0 size passes through thumbnailSize unchanged.
    if (thumb.isNull()) {
        qWarning() << "Fail to generate thumb image";
        return false;
    }
    qDebug().nospace() << "Thumb size: " << thumb.width() << "x" << thumb.height() << ", "
                       << thumb.sizeInBytes() / 1000 << "K bytes";
    if (!writeOwnerOnly(target, [&thumb](QIODevice &file) { return thumb.save(&file, "jpg"); })) {
        logWithPersonalPath(QtWarningMsg, "Fail to save thumb", PersonalPath(target));
        return false;
    }
    return true;
}

} // namespace

VideoThumbBuilder::VideoThumbBuilder()
    : m_picker(new VideoFramePicker)
{
}

VideoThumbBuilder::~VideoThumbBuilder()
{
    delete m_picker;
}

void VideoThumbBuilder::build(const QString &source, const QString &target, ThumbCallback callback)
{
    // Captured by value, since the callback may run after build has returned.
    m_picker->pickFrame(source, [source, target, callback](bool success, const QImage &frame) {
        if (!success) {
            logWithPersonalPath(QtWarningMsg, "Fail to pick frame from video", PersonalPath(source));
            return reportFailure(callback);
        }
        if (!saveFrameThumb(frame, target))
            return reportFailure(callback);
        callback(true, frame.size(), thumbnailSize(frame.size()));
    });
}

} // namespace velmora
