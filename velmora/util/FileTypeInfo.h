#pragma once
// Classifies files by MIME type into the coarse kinds the message screens tell apart, and
// builds the filter list of a save-file dialog for a file of a given type.

#include <QMimeType>
#include <QString>
#include <QStringList>

namespace velmora {

enum class FileKind : int {
    Other = 0,
    Image = 1,
    Audio = 2,
    Video = 3,
    Text = 4,
    Document = 5,
    Spreadsheet = 6,
    Presentation = 7,
    Pdf = 8,
    Archive = 9,
};

struct FileTypeInfo {
    FileKind kind = FileKind::Other;
    bool isGif = false;
    QMimeType mimeType;
};

// A local file given as a path or as a "file:///" URL; by content when matchContent is
// true, otherwise by the file name's extension. Logs the MIME type found at debug level;
// the file itself is named only in the "velmora.sensitive" category.
FileTypeInfo mimeInfoForFile(const QString &path, bool matchContent);
FileTypeInfo mimeInfoForFileByName(const QString &path);

// The kind of a MIME type name: the first known prefix that begins it, ignoring case.
FileKind fileKindForMimeName(const QString &mimeName);

// The type's own filter first when it fits the file name's suffix, then "All Files (*)".
QStringList fileDialogFilters(const FileTypeInfo &info, const QString &fileName);

} // namespace velmora
