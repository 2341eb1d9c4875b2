#pragma once
// The common face of the two thumbnail builders (image and video): build a thumbnail of a
// local source file into a local target file and report the outcome, exactly once, to a
// ThumbCallback. Which thread runs the callback, and when, is each builder's contract.

#include <QSize>
#include <QString>

#include <functional>

namespace velmora {

// (success, source size, thumbnail size). On failure both sizes are invalid (-1 x -1); on
// success the thumbnail size is thumbnailSize() of the source size.
using ThumbCallback = std::function<void(bool success, QSize sourceSize, QSize thumbSize)>;

class ThumbBuilder {
public:
    virtual ~ThumbBuilder() = default;
    virtual void build(const QString &source, const QString &target, ThumbCallback callback) = 0;

protected:
    static void reportFailure(const ThumbCallback &callback) { callback(false, QSize(), QSize()); }
};

} // namespace velmora
