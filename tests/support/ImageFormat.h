#pragma once
// The format of an image file as its content shows it ("png", "jpeg", "gif"; empty when it
// is no image), whatever its name says. For test programs that link Qt GUI.

#include <QByteArray>
#include <QImageReader>
#include <QString>

namespace velmora::test {

inline QByteArray imageFormatOf(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

} // namespace velmora::test
