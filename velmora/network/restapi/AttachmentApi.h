#pragma once
// The attachment calls. A sender asks the IM server for a new attachment (its id and
// storage location), then uploads the file to that location; a receiver asks for the
// location of an attachment id, then downloads the file from it. Locations named by the
// server get the bearer token only over HTTPS: the HTTP layer refuses any other.
// Callable from any thread; callbacks run in the thread "HTTP Control Thread", except the
// immediate refusals named below, which run on the calling thread before the function
// returns. Their warnings name a local file only in the "velmora.sensitive" category;
// the plain log shows "[file withheld]" in its place.

#include "network/HttpCallbacks.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace velmora {

struct NewAttachmentResponse {
    quint64 id = 0;
    QString location;
};

struct UploadAttachmentResponse {
    qint32 code = 0;      // "code"
    QString message;      // "message"
    qint32 data = 0;      // "data"
    bool error = false;   // "error"
};

using NewAttachmentCallback = std::function<void(bool, NewAttachmentResponse)>;
using UploadAttachmentCallback = std::function<void(bool, UploadAttachmentResponse)>;
using AttachmentLocationCallback = std::function<void(bool, QString)>;
using DownloadAttachmentCallback = std::function<void(bool)>;
// Ends one download of downloadAttachment; callable from any thread, any number of times.
using EndAttachmentDownload = std::function<void()>;

// GET of a new attachment of the given type. ok only when the location names a numeric
// attachment id after "/document/".
void createAttachment(qint32 type, NewAttachmentCallback callback);

// PUT of the file at path to url, streamed from the open file. ok only when the server
// answered with a 2xx status and "code" 0. A file that cannot be opened is refused at
// once.
void uploadAttachment(const QString &path, const QString &url, UploadAttachmentCallback callback,
                      HttpProgressCallback progress);

// GET of the location of an attachment id; an absent "location" gives ok with empty text.
// Id 0 is refused at once.
void fetchAttachmentLocation(qint64 id, AttachmentLocationCallback callback);

// Download of url into the file at path. ok only when a non-empty file was written; on
// every other outcome of a download that was not ended no file is left at path. With
// maxBytes of 0 or more, a body longer than that fails as soon as it passes it
// (HttpRequest::download).
// The returned function ends the download: it aborts the transfer while it runs, no more
// progress is reported, and the outcome comes as a failure that neither looks at nor
// removes what lies at path (the caller cleans up). Only a transfer that fails is still
// cleaned up by HttpRequest::download, which removes the file at path: another download
// to the same path starts only after the callback.
EndAttachmentDownload downloadAttachment(const QString &path, const QString &url, DownloadAttachmentCallback callback,
                                         HttpProgressCallback progress, qint64 maxBytes = -1);

// The attachment of a create reply's location: false when the location names none.
bool attachmentFromLocation(const QString &location, NewAttachmentResponse *response);

} // namespace velmora

Q_DECLARE_METATYPE(velmora::NewAttachmentResponse)
Q_DECLARE_METATYPE(velmora::UploadAttachmentResponse)
