/*
 * Asks Qt's MIME database for a file's type and maps the type's name to a coarse kind through one
 * ordered prefix table. fileKindForMimeName and mimeInfoForFile share findRow, so a name gets the
 * same kind either way. fileDialogFilters takes the kind and type found to decide whether the
 * type's own filter leads the list.
 */
#include "FileTypeInfo.h"

#include "util/base/PersonalPath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include <iterator>

namespace velmora {

namespace {

// The prefix need only begin a type name, so one row covers a family: "application/vnd.ms-excel"
// also takes "application/vnd.ms-excel.sheet.macroenabled.12".
struct MimeKindRow {
    const char *prefix;
    FileKind kind;
};

// Searched in order; the first prefix that begins the type name wins.
const MimeKindRow kMimeKinds[] = {
    {"image/bmp", FileKind::Image},
    {"image/gif", FileKind::Image},
    {"image/jpeg", FileKind::Image},
    {"image/png", FileKind::Image},
    {"image/svg+xml", FileKind::Image},
    {"image/webp", FileKind::Image},
    {"image/x-icon", FileKind::Image},
    {"image/vnd.microsoft.icon", FileKind::Image},
    {"audio/x-vorbis+ogg", FileKind::Audio},
    {"audio/mpeg", FileKind::Audio},
    {"audio/flac", FileKind::Audio},
    {"video/mpeg", FileKind::Video},
    {"video/mp4", FileKind::Video},
    {"video/webm", FileKind::Video},
    {"video/ogg", FileKind::Video},
    {"video/x-ms-wmv", FileKind::Video},
    {"video/quicktime", FileKind::Video},
    {"application/vnd.rn-realmedia", FileKind::Video},
    {"text/plain", FileKind::Text},
    {"text/x-log", FileKind::Text},
    {"application/msword", FileKind::Document},
    {"application/vnd.ms-word", FileKind::Document},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml", FileKind::Document},
    {"application/vnd.oasis.opendocument.text", FileKind::Document},
    {"application/x-excel", FileKind::Spreadsheet},
    {"application/vnd.ms-excel", FileKind::Spreadsheet},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml", FileKind::Spreadsheet},
    {"application/vnd.oasis.opendocument.spreadsheet", FileKind::Spreadsheet},
    {"application/vnd.ms-powerpoint", FileKind::Presentation},
    {"application/vnd.openxmlformats-officedocument.presentationml", FileKind::Presentation},
    {"application/vnd.oasis.opendocument.presentation", FileKind::Presentation},
    {"application/pdf", FileKind::Pdf},
    {"application/zip", FileKind::Archive},
    {"application/x-rar-compressed", FileKind::Archive},
    {"application/x-zip-compressed", FileKind::Archive},
    {"application/x-7z-compressed", FileKind::Archive},
    {"application/x-compressed", FileKind::Archive},
    {"application/x-tar", FileKind::Archive},
    {"application/vnd.rar", FileKind::Archive},
};

// Must stay letter for letter the prefix of the GIF row in kMimeKinds, since mimeInfoForFile
// compares the two exactly.
const char kGifPrefix[] = "image/gif";

// The result points into the static table, so it stays valid; null means that no prefix matched,
// as for an empty name.
const MimeKindRow *findRow(const QString &mimeName)
{
    for (const MimeKindRow &row : kMimeKinds) {
        if (mimeName.startsWith(QLatin1String(row.prefix), Qt::CaseInsensitive))
            return &row;
    }
    return nullptr;
}

// A "file:" URL names its local file through the URL's own decoding (percent escapes
// included); anything else is taken as a path already.
QString localPath(const QString &path)
{
    if (path.startsWith(QLatin1String("file:///")))
        return QUrl(path).toLocalFile();
    return path;
}

} // namespace

FileKind fileKindForMimeName(const QString &mimeName)
{
    const MimeKindRow *row = findRow(mimeName);
    return row ? row->kind : FileKind::Other;
}

FileTypeInfo mimeInfoForFile(const QString &path, bool matchContent)
{
    FileTypeInfo info;
    info.mimeType = QMimeDatabase().mimeTypeForFile(
        localPath(path), matchContent ? QMimeDatabase::MatchContent : QMimeDatabase::MatchExtension);
    logWithPersonalPath(QtDebugMsg, "MIME type name (", matchContent, ") of", PersonalPath(path), "is",
                        info.mimeType.name());
    const MimeKindRow *row = findRow(info.mimeType.name());
    // A type without a row still reaches the caller in mimeType, with the default kind Other.
    if (!row)
        return info;
    info.kind = row->kind;
    // Compares the row's prefix rather than the type's name, so the case-insensitive match made by
    // findRow holds here too.
    info.isGif = qstrcmp(row->prefix, kGifPrefix) == 0;
    return info;
}

FileTypeInfo mimeInfoForFileByName(const QString &path)
{
    return mimeInfoForFile(path, false);
}

QStringList fileDialogFilters(const FileTypeInfo &info, const QString &fileName)
{
    QStringList filters;
    const QString ownFilter = info.mimeType.filterString();
    const QString suffix = QFileInfo(fileName).suffix();
    // A name without a suffix cannot contradict the type. For a PNG type, "a.png" is found in the
    // filter as "*.png", while "a.dat" is not and gets only the general filter.
    const bool ownFirst = info.kind != FileKind::Other
                          && (suffix.isEmpty() || ownFilter.contains(QStringLiteral("*.") + suffix));
    if (ownFirst)
        filters << ownFilter;
    filters << QCoreApplication::translate("QObject", "All Files (*)");
    return filters;
}

} // namespace velmora
